// Start-up's early site probe: it answers the start page's first check_site, and nothing else.
#include "host/services/early_probe.h"

#include <future>

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/services/dispatcher.h"
#include "tests/support/answers.h"

namespace plink {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class EarlyProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { app_.states.place(std::make_unique<Metrics>()); }

  // An early probe that answers `result` once `gate` opens, counting its runs.
  void start(SiteCheckResult result) {
    start_early_site_probe(app_, [this, result] {
      ++runs_;
      gate_.wait();
      return Result<SiteCheckResult>(result);
    });
  }

  Result<json> check_site_from(std::string view) {
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto answered = promise->get_future();
    CommandCall c;
    c.name = "check_site";
    c.view_label = std::move(view);
    c.local_origin = true;
    c.answer = [promise](Result<nlohmann::ordered_json> r) { promise->set_value(testing::plain(r)); };
    EXPECT_TRUE(dispatch_command(app_, std::move(c)));
    return answered.get();
  }

  FakeShell shell_;
  FakeOs os_;
  App app_{shell_, os_};
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  std::atomic<int> runs_{0};
};

TEST_F(EarlyProbeTest, TheStartPagesFirstCallWaitsForTheRunningProbeAndGetsItsOutcome) {
  start(SiteCheckResult{true, 204, 17, std::nullopt});
  auto answer = std::async(std::launch::async, [this] { return check_site_from("content"); });
  open_.set_value();
  auto r = answer.get();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (json{{"ok", true}, {"status", 204}, {"http_elapsed_ms", 17}, {"error", nullptr}}));
  EXPECT_EQ(runs_.load(), 1);
  // Nothing was asked of the shell: the engine's context, slow to make, is left to the first view.
  EXPECT_TRUE(shell_.calls().empty()) << shell_.calls().front();
  // Later calls, the start page's re-probes included, probe afresh.
  EXPECT_FALSE(take_early_site_probe(app_, "content").has_value());
}

TEST_F(EarlyProbeTest, AFailedProbeIsAnsweredAsItIs) {
  start(SiteCheckResult{false, std::nullopt, 8000, "连接超时：服务器响应缓慢或网络不稳定"});
  open_.set_value();
  auto r = check_site_from("content");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (json{{"ok", false}, {"status", nullptr}, {"http_elapsed_ms", 8000},
                      {"error", "连接超时：服务器响应缓慢或网络不稳定"}}));
}

TEST_F(EarlyProbeTest, OnlyTheContentViewTakesIt) {
  start(SiteCheckResult{true, 200, 5, std::nullopt});
  open_.set_value();
  for (const char* other : {"sidebar", "settings", ""}) {
    EXPECT_FALSE(take_early_site_probe(app_, other).has_value()) << other;
  }
  EXPECT_TRUE(take_early_site_probe(app_, "content").has_value());
}

TEST_F(EarlyProbeTest, AnOutcomeWithinTheBuiltInWindowIsHandedOut) {
  const Instant before = monotonic_now();
  start(SiteCheckResult{true, 200, 5, std::nullopt});
  open_.set_value();
  // The probe ended after `before`, so this call comes less than the window after its end.
  EXPECT_TRUE(take_early_site_probe(app_, "content", before + early_site_probe_freshness() - 1s).has_value());
}

TEST_F(EarlyProbeTest, AnOutcomeThatEndedLongBeforeTheCallIsNotHandedOut) {
  start(SiteCheckResult{true, 200, 5, std::nullopt});
  open_.set_value();
  EXPECT_FALSE(take_early_site_probe(app_, "content", monotonic_now() + early_site_probe_freshness() + 1h).has_value());
}

TEST_F(EarlyProbeTest, NoEarlyProbeNothingToTake) {
  EXPECT_FALSE(take_early_site_probe(app_, "content").has_value());
}

}  // namespace
}  // namespace plink
