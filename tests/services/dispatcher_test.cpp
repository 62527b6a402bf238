/*
 * Tests the command dispatcher: refusal by origin, exact name matching, the built-in commands, and
 * how argument errors are worded. Each test uses an App on FakeShell and FakeOs that has a main
 * window, a content view and the Metrics and Immersive states. Every answer is collected through
 * an Answers sink. dispatch_command returns whether a name was handled, and the result itself
 * arrives through the call's answer callback. The private kTestTable, passed to dispatch_from,
 * shows that main-thread rows answer inside the call and task rows answer on a worker thread.
 */
#include "host/services/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/config/command_bridge.h"
#include "host/services/opener.h"
#include "host/shell/run_state.h"
#include "host/shell/settings_window.h"
#include "plink_build_config.h"
#include "tests/support/answers.h"

namespace plink {
namespace {

using nlohmann::json;

// Every answer a call received, in order.
struct Answers {
  // Guards list, since task rows answer from worker threads.
  std::mutex mutex;
  std::vector<Result<json>> list;

  CommandAnswer sink() {
    return [this](Result<nlohmann::ordered_json> r) {
      std::lock_guard lock(mutex);
      // Each ordered_json answer is stored as a Result of plain json, so tests compare against
      // plain json literals.
      list.push_back(testing::plain(r));
    };
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return list.size();
  }
};

// The settings window is built on a thread of its own that uses the application handle; the test's
// handle must outlive it. The deadline only guards against a hang.
void wait_for_settings_window(FakeShell& shell) {
  // Polls every 2 ms until no creation is in progress and the settings window exists; the deadline
  // turns a hang into a failure.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (settings_window_creating_for_testing() || !shell.has_window("settings")) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the settings window was never built";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Installs dispatch_command as the App's dispatcher, which the route_page_call test below relies
  // on, after the opener facility that open_official uses is initialised.
  DispatcherTest() : app(shell, os) {
    app.states.place(std::make_unique<Metrics>());
    app.states.place(std::make_unique<Immersive>());
    EXPECT_TRUE(opener_facility().init(app).ok());
    app.dispatcher = dispatch_command;
    WindowOptions window;
    window.label = "main";
    EXPECT_TRUE(shell.create_window(window).ok());
    ViewOptions view;
    view.label = "content";
    EXPECT_TRUE(shell.add_child_view("main", view).ok());
    // Setup calls are dropped so tests count only the calls their own commands make.
    shell.clear_calls();
    os.clear_calls();
  }

  // The origin string follows the local flag; every call comes from the sidebar view of the main
  // window and answers into the shared sink.
  CommandCall make_call(std::string name, CommandPayload payload = json::object(), bool local = true) {
    CommandCall call;
    call.name = std::move(name);
    call.payload = std::move(payload);
    call.view_label = "sidebar";
    call.window_label = "main";
    call.local_origin = local;
    call.origin = local ? "plink://localhost" : "https://vimbala.example";
    call.answer = answers.sink();
    return call;
  }

  bool dispatch(std::string name, CommandPayload payload = json::object(), bool local = true) {
    return dispatch_command(app, make_call(std::move(name), std::move(payload), local));
  }

  FakeShell shell;
  FakeOs os;
  App app;
  Answers answers;
};

// Every name, unknown ones too, is refused with an ACL error from a non-local origin. The call
// still counts as handled, and nothing runs: no shell or OS calls, no exit, and the splash metric
// stays 0.
TEST_F(DispatcherTest, RefusesEveryNameFromAnotherOriginBeforeAnythingRuns) {
  for (std::string name : {"quit_app", "nav_action", "open_official", "report_splash_shown", "open_settings",
                           "check_site", "no_such_command"}) {
    SCOPED_TRACE(name);
    answers.list.clear();
    EXPECT_TRUE(dispatch(name, json{{"action", "quit"}, {"ms", 7}}, /*local=*/false));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_FALSE(answers.list[0].ok());
    EXPECT_EQ(answers.list[0].error(), "Command " + name + " not allowed by ACL");
  }
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_TRUE(os.calls().empty());
  EXPECT_FALSE(shell.exit_code().has_value());
  EXPECT_EQ(get_state<Metrics>(app).splash_ready_ms.load(), 0u);
}

TEST_F(DispatcherTest, NamesMatchOnlyExactly) {
  // Case changes, spaces, prefixes, suffixes and the empty name all fail to match, so
  // dispatch_command returns false without answering; route_page_call then answers "not found"
  // with the name verbatim.
  for (std::string name : {"Quit_app", "quit_app ", " quit_app", "quit", "quit_app_now", "QUIT_APP", ""}) {
    SCOPED_TRACE("[" + name + "]");
    EXPECT_FALSE(dispatch(name));
    EXPECT_EQ(answers.size(), 0u);
    // Through the bridge the shell answers the refusal with the name as received.
    route_page_call(app, make_call(name));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.list[0].error(), "Command " + name + " not found");
    answers.list.clear();
  }
  EXPECT_FALSE(shell.exit_code().has_value());
  EXPECT_TRUE(os.calls().empty());
}

TEST_F(DispatcherTest, QuitAppRequestsExitZeroThenAnswersNull) {
  // The payload is ignored; exit code 0 is requested before the null answer.
  EXPECT_TRUE(dispatch("quit_app", json{{"ignored", 1}}));
  EXPECT_EQ(shell.exit_code(), 0);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers.list[0].ok());
  EXPECT_TRUE(answers.list[0].value().is_null());
}

TEST_F(DispatcherTest, QuitAppEndsTheProcessWhenTheExitCannotBePosted) {
  // When the exit cannot be posted, pre-exit cleanup runs and the process ends with code 0, which
  // the fake raises as FakeProcessExit; no answer is sent.
  shell.fail("request_exit");
  try {
    dispatch("quit_app");
    FAIL() << "the process should have ended";
  } catch (const FakeProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_EQ(answers.size(), 0u);
  auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "run_pre_exit_cleanup"), calls.end());
}

TEST_F(DispatcherTest, OpenOfficialOpensTheSiteRootOrAnswersTheOpenerFailure) {
  EXPECT_TRUE(dispatch("open_official"));
  EXPECT_EQ(os.opened_urls(), std::vector<std::string>{std::string("https://") + build::kSiteDomain + "/"});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers.list[0].ok());

  // The opener's error text passes through unchanged as the answer's error.
  os.set_open_external_result(Error{"no application is associated with https"});
  EXPECT_TRUE(dispatch("open_official"));
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_FALSE(answers.list[1].ok());
  EXPECT_EQ(answers.list[1].error(), "no application is associated with https");
}

TEST_F(DispatcherTest, ReportSplashShownStoresTheValueOrRefusesTheArgument) {
  struct Case {
    CommandPayload payload;
    std::optional<std::uint64_t> stored;  // none: refused, the old value stays
    std::string error_start;
  };
  const std::string prefix = "invalid args `ms` for command `report_splash_shown`: ";
  // Only a non-negative integer up to the largest 64-bit unsigned value is stored, and extra keys
  // are ignored. Floats, strings and null give "invalid type", -1 gives "invalid value", and a
  // missing key or a bytes payload each get their own message.
  std::vector<Case> cases = {
      {json{{"ms", 1500}}, 1500, ""},
      {json{{"ms", 0}}, 0, ""},
      {json{{"ms", 5}, {"x", 1}}, 5, ""},
      {json{{"ms", 18446744073709551615ull}}, 18446744073709551615ull, ""},
      {json{{"ms", 1234.5}}, std::nullopt, prefix + "invalid type: "},
      {json{{"ms", -1}}, std::nullopt, prefix + "invalid value: "},
      {json{{"ms", "12"}}, std::nullopt, prefix + "invalid type: "},
      {json{{"ms", nullptr}}, std::nullopt, prefix + "invalid type: "},
      {json::object(), std::nullopt, prefix + "command report_splash_shown missing required key ms"},
      {std::vector<std::uint8_t>{1, 2},
       std::nullopt,
       prefix + "command report_splash_shown expected a value for key ms but the IPC call used a bytes payload"},
  };
  auto& metrics = get_state<Metrics>(app);
  for (const Case& c : cases) {
    // Storing 77 before each case shows that a refused argument leaves the old value in place.
    metrics.splash_ready_ms.store(77);
    answers.list.clear();
    EXPECT_TRUE(dispatch("report_splash_shown", c.payload));
    ASSERT_EQ(answers.size(), 1u);
    if (c.stored) {
      ASSERT_TRUE(answers.list[0].ok()) << answers.list[0].error();
      EXPECT_TRUE(answers.list[0].value().is_null());
      EXPECT_EQ(metrics.splash_ready_ms.load(), *c.stored);
    } else {
      ASSERT_FALSE(answers.list[0].ok());
      // rfind at position 0 checks only the prefix, since the detail after it is not fixed here.
      EXPECT_EQ(answers.list[0].error().rfind(c.error_start, 0), 0u) << answers.list[0].error();
      EXPECT_EQ(metrics.splash_ready_ms.load(), 77u);
    }
  }
}

TEST_F(DispatcherTest, NavActionReadsItsArgumentAndAnswersTheActionsText) {
  struct Case {
    CommandPayload payload;
    std::string error;  // empty: success
  };
  // A missing or non-string action is an argument error, and an unknown action answers its own
  // text. Only "back" reaches the shell, as one script in the content view.
  std::vector<Case> cases = {
      {json::object(), "invalid args `action` for command `nav_action`: command nav_action missing required key action"},
      {json{{"action", 1}}, "invalid args `action` for command `nav_action`: invalid type: integer `1`, expected a string"},
      {json{{"action", "Home"}}, "不支持的操作: Home"},
      {json{{"action", "back"}}, ""},
  };
  for (const Case& c : cases) {
    answers.list.clear();
    EXPECT_TRUE(dispatch("nav_action", c.payload));
    ASSERT_EQ(answers.size(), 1u);
    if (c.error.empty()) {
      EXPECT_TRUE(answers.list[0].ok());
    } else {
      ASSERT_FALSE(answers.list[0].ok());
      EXPECT_EQ(answers.list[0].error(), c.error);
    }
  }
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"eval_script content"});
}

TEST_F(DispatcherTest, OpenSettingsAnswersNull) {
  EXPECT_TRUE(dispatch("open_settings"));
  wait_for_settings_window(shell);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers.list[0].ok());
  EXPECT_TRUE(answers.list[0].value().is_null());
}

// A task row and a main-thread row that report the thread they ran on.
std::mutex g_thread_mutex;
// Thread ids of every record_thread call, pushed from worker threads too, hence the mutex.
std::vector<std::thread::id> g_threads;

Result<nlohmann::ordered_json> record_thread(App&, const CommandCall& call) {
  std::lock_guard lock(g_thread_mutex);
  g_threads.push_back(std::this_thread::get_id());
  return nlohmann::ordered_json{{"name", call.name}};
}

Result<nlohmann::ordered_json> fail_on_purpose(App&, const CommandCall&) { return Error{"清理失败: disk gone"}; }

// dispatch_from looks names up in this table instead of the built-in commands.
constexpr CommandSpec kTestTable[] = {
    {"on_main", CommandThread::kMain, record_thread},
    {"as_task", CommandThread::kTask, record_thread},
    {"failing_task", CommandThread::kTask, fail_on_purpose},
};

TEST_F(DispatcherTest, MainThreadRowsAnswerInsideTheCallTaskRowsOnAWorker) {
  g_threads.clear();
  // The main-thread row ran on the test's own thread and answered before dispatch_from returned.
  EXPECT_TRUE(dispatch_from(app, make_call("on_main"), kTestTable));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.list[0].value(), (json{{"name", "on_main"}}));
  {
    std::lock_guard lock(g_thread_mutex);
    ASSERT_EQ(g_threads.size(), 1u);
    EXPECT_EQ(g_threads[0], std::this_thread::get_id());
  }

  // Each task call gets its own answer, on a thread of the runtime.
  constexpr int kCalls = 4;
  // One promise per call: each answer fills its own promise, and set_value on a promise answered
  // twice would throw.
  std::vector<std::promise<std::pair<std::thread::id, Result<json>>>> promises(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    CommandCall call = make_call(i % 2 ? "failing_task" : "as_task");
    auto* p = &promises[i];
    // The pointer stays valid because the promises vector is never resized while calls are
    // outstanding.
    call.answer = [p](Result<nlohmann::ordered_json> r) { p->set_value({std::this_thread::get_id(), testing::plain(r)}); };
    EXPECT_TRUE(dispatch_from(app, std::move(call), kTestTable));
  }
  for (int i = 0; i < kCalls; ++i) {
    auto [thread, result] = promises[i].get_future().get();
    // Task rows answer from a thread other than the test's.
    EXPECT_NE(thread, std::this_thread::get_id());
    if (i % 2) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "清理失败: disk gone");
    } else {
      EXPECT_EQ(result.value(), (json{{"name", "as_task"}}));
    }
  }
  // A promise answered twice would have thrown inside the worker; the sink saw only the main call.
  EXPECT_EQ(answers.size(), 1u);
  // A trailing space matches no row, so dispatch_from reports the name as unhandled.
  EXPECT_FALSE(dispatch_from(app, make_call("as_task "), kTestTable));
}

}  // namespace
}  // namespace plink
