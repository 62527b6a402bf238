// Start-up's early site probe: it answers the start page's first check_site, and nothing else.
#include "host/services/early_probe.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/services/dispatcher.h"
#include "tests/support/answers.h"

namespace plink {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// One start-up: the application with an early probe that answers once its gate opens.
struct Startup {
  Startup() { app.states.place(std::make_unique<Metrics>()); }

  // An early probe that answers `result` once `gate` opens, counting its runs.
  void start(Result<SiteCheckResult> result) {
    start_early_site_probe(app, [this, result] {
      ++runs;
      gate.wait();
      return result;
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
    EXPECT_TRUE(dispatch_command(app, std::move(c)));
    return answered.get();
  }

  // The start page's first call made while the probe still runs: the gate opens only once the call is seen
  // waiting for it, however the threads are scheduled.
  Result<json> check_site_while_running() {
    auto answer = std::async(std::launch::async, [this] { return check_site_from("content"); });
    // A call that answers without waiting ends the wait too, and fails below.
    while (!early_site_probe_waited_on_for_testing(app) && answer.wait_for(0s) != std::future_status::ready) {
      std::this_thread::yield();
    }
    EXPECT_TRUE(early_site_probe_waited_on_for_testing(app)) << "the call did not wait for the running probe";
    open.set_value();
    return answer.get();
  }

  // Lets the probe end and waits until it holds its outcome: a call from now on comes after its end.
  void end_probe() {
    open.set_value();
    while (!early_site_probe_ended_for_testing(app)) std::this_thread::yield();
  }

  FakeShell shell;
  FakeOs os;
  App app{shell, os};
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<int> runs{0};
};

class EarlyProbeTest : public ::testing::Test {
 protected:
  Startup s_;
};

TEST_F(EarlyProbeTest, TheStartPagesFirstCallWaitsForTheRunningProbeAndGetsItsOutcome) {
  s_.start(SiteCheckResult{true, 204, 17, std::nullopt});
  auto r = s_.check_site_while_running();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (json{{"ok", true}, {"status", 204}, {"http_elapsed_ms", 17}, {"error", nullptr}}));
  EXPECT_EQ(s_.runs.load(), 1);
  // Nothing was asked of the shell: the engine's context, slow to make, is left to the first view.
  EXPECT_TRUE(s_.shell.calls().empty()) << s_.shell.calls().front();
  // Later calls, the start page's re-probes included, probe afresh.
  EXPECT_FALSE(take_early_site_probe(s_.app, "content").has_value());
}

// A failure is news only to a call that was already waiting for it; one that comes after the failed probe
// ended (a site still starting, a network not yet up at logon) probes afresh instead of showing it.
TEST(EarlyProbeFailures, AreHandedOnlyToTheCallThatCameWhileTheProbeRan) {
  const std::string timeout = "连接超时：服务器响应缓慢或网络不稳定";
  const std::string status = "服务器返回异常状态码 HTTP 503";
  const std::string no_client = "网络客户端初始化失败: builder error";
  struct Case {
    const char* name;
    Result<SiteCheckResult> outcome;
    Result<json> answer;
  } cases[] = {
      {"no response", SiteCheckResult{false, std::nullopt, 8000, timeout},
       json{{"ok", false}, {"status", nullptr}, {"http_elapsed_ms", 8000}, {"error", timeout}}},
      {"a failing status", SiteCheckResult{false, 503, 3, status},
       json{{"ok", false}, {"status", 503}, {"http_elapsed_ms", 3}, {"error", status}}},
      {"no HTTP client", Result<SiteCheckResult>(make_error(no_client)), Result<json>(make_error(no_client))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Startup waiting;
      waiting.start(c.outcome);
      auto r = waiting.check_site_while_running();
      ASSERT_EQ(r.ok(), c.answer.ok());
      if (r.ok()) {
        EXPECT_EQ(*r, *c.answer);
      } else {
        EXPECT_EQ(r.error(), c.answer.error());
      }
    }
    {
      Startup later;
      later.start(c.outcome);
      later.end_probe();
      EXPECT_FALSE(take_early_site_probe(later.app, "content").has_value());
    }
  }
}

TEST_F(EarlyProbeTest, OnlyTheContentViewTakesIt) {
  s_.start(SiteCheckResult{true, 200, 5, std::nullopt});
  s_.end_probe();
  for (const char* other : {"sidebar", "settings", ""}) {
    EXPECT_FALSE(take_early_site_probe(s_.app, other).has_value()) << other;
  }
  EXPECT_TRUE(take_early_site_probe(s_.app, "content").has_value());
}

TEST_F(EarlyProbeTest, ASuccessThatEndedWithinTheBuiltInWindowIsHandedOut) {
  const Instant before = monotonic_now();
  s_.start(SiteCheckResult{true, 200, 5, std::nullopt});
  s_.end_probe();
  // The probe ended after `before`, so this call comes less than the window after its end.
  auto taken = take_early_site_probe(s_.app, "content", before + early_site_probe_freshness() - 1s);
  ASSERT_TRUE(taken.has_value());
  ASSERT_TRUE(taken->ok());
  EXPECT_EQ((*taken)->status, 200);
}

TEST_F(EarlyProbeTest, AnOutcomeThatEndedLongBeforeTheCallIsNotHandedOut) {
  s_.start(SiteCheckResult{true, 200, 5, std::nullopt});
  s_.end_probe();
  EXPECT_FALSE(
      take_early_site_probe(s_.app, "content", monotonic_now() + early_site_probe_freshness() + 1h).has_value());
}

TEST_F(EarlyProbeTest, NoEarlyProbeNothingToTake) {
  EXPECT_FALSE(take_early_site_probe(s_.app, "content").has_value());
}

}  // namespace
}  // namespace plink
