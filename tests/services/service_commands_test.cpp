// The service commands through the dispatcher's table: their threads and answers.
#include <future>

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/services/autostart.h"
#include "host/services/dispatcher.h"
#include "host/shell/run_state.h"
#include "tests/support/answers.h"
#include "tests/support/temp_folder.h"

namespace plink {
namespace {

using nlohmann::json;

// Fixture: an App over a fake shell and OS with Metrics and Immersive states placed, and a
// temporary folder given as roaming app data for the autostart facility.
class ServiceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.states.place(std::make_unique<Metrics>());
    app_.states.place(std::make_unique<Immersive>());
    config_ = temp_.path();
    os_.set_known_folder(KnownFolder::kRoamingAppData, config_);
    // get_autostart and set_autostart later answer through this initialised facility; ASSERT ends
    // SetUp if it fails.
    ASSERT_TRUE(autostart_facility().init(app_).ok());
  }

  // Dispatches a local page's call and waits for its one answer, from whichever thread it comes.
  Result<json> call(std::string name, json args = json::object()) {
    // The promise is shared so the answer callback, which may run on a worker after dispatch
    // returns, keeps it alive; answered.get() blocks until it is set.
    auto promise = std::make_shared<std::promise<Result<json>>>();
    auto answered = promise->get_future();
    CommandCall c;
    c.name = std::move(name);
    c.payload = std::move(args);
    c.view_label = "sidebar";
    c.local_origin = true;
    c.answer = [promise](Result<nlohmann::ordered_json> r) { promise->set_value(testing::plain(r)); };
    EXPECT_TRUE(dispatch_command(app_, std::move(c)));
    return answered.get();
  }

  plink::testing::TempFolder temp_{"plink-commands-"};
  std::filesystem::path config_;
  FakeShell shell_;
  FakeOs os_;
  App app_{shell_, os_};
};

TEST_F(ServiceCommands, AnswerThroughTheTable) {
  auto diagnostics = call("get_diagnostics");
  ASSERT_TRUE(diagnostics.ok());
  // get_diagnostics answers an object of twelve keys, listed in order by the next test.
  EXPECT_EQ(diagnostics->size(), 12u);
  EXPECT_EQ((*diagnostics)["app_version"], "0.2.0");

  EXPECT_EQ(call("get_autostart").value(), false);
  EXPECT_EQ(call("set_autostart", {{"enabled", true}}).value(), nullptr);
  EXPECT_EQ(call("get_autostart").value(), true);
  // 1 is a number, not a bool, so argument decoding refuses it; only the fixed prefix is compared,
  // since type details follow it.
  auto refused = call("set_autostart", {{"enabled", 1}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("invalid args `enabled` for command `set_autostart`: invalid type: ", 0), 0u);

  // A task command answers from a worker; without a content view it fails.
  auto cleared = call("clear_browsing_data");
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(cleared.error(), "内容视图不存在");
}

TEST_F(ServiceCommands, AnswersKeepTheKeyOrderOfTheirRecords) {
  std::optional<Result<nlohmann::ordered_json>> answer;
  CommandCall c;
  c.name = "get_diagnostics";
  c.view_label = "settings";
  c.local_origin = true;
  // The answer is captured by reference and checked right after dispatch returns, so this test
  // relies on get_diagnostics answering on the calling thread.
  c.answer = [&](Result<nlohmann::ordered_json> r) { answer.emplace(std::move(r)); };
  ASSERT_TRUE(dispatch_command(app_, std::move(c)));
  ASSERT_TRUE(answer && answer->ok());
  std::vector<std::string> keys;
  for (auto& [key, value] : answer->value().items()) keys.push_back(key);
  // The raw ordered_json answer is read because nlohmann::json sorts its keys; the expected order
  // is the record's, not alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "os_name", "os_build", "webview2_version",
                                            "window_created_ms", "splash_ready_ms", "site_checked_ms", "site_ok",
                                            "site_status", "http_elapsed_ms", "last_error", "log_tail"}));
}

}  // namespace
}  // namespace plink
