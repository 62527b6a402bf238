#include "host/shell/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/config/app_context.h"
#include "host/config/command_bridge.h"
#include "host/shell/main_window.h"
#include "host/services/log_tail.h"
#include "host/shell/run_state.h"
#include "tests/support/temp_folder.h"

namespace plink {
namespace {

IconImage tiny_icon() { return IconImage{std::vector<std::uint8_t>(4 * 4, 255), 2, 2}; }

struct Recorder {
  std::vector<std::string> order;

  Facility facility(const std::string& name) {
    return Facility{name, [this, name](App& app) -> Status {
                      order.push_back(name + (app.context ? " with context" : " without context"));
                      return {};
                    }};
  }
};

RunCallbacks callbacks(Recorder& rec, App** seen) {
  RunCallbacks cb;
  cb.on_second_instance = [](App&, std::vector<std::string>, std::string) {};
  cb.opener = rec.facility("opener");
  cb.updater = rec.facility("updater");
  cb.autostart = rec.facility("autostart");
  cb.dispatcher = [](App&, CommandCall) { return false; };
  cb.setup = [&rec, seen](App& app) -> Status {
    rec.order.push_back("setup");
    *seen = &app;
    return {};
  };
  cb.window_listener = [](App&, std::string_view, const WindowEvent&) {};
  return cb;
}

// A first instance on the fake platform, with the icon the context needs.
struct FirstInstance {
  FakeShell shell;
  FakeOs os;
  Recorder rec;
  App* app = nullptr;

  FirstInstance() { os.set_icon_resource(tiny_icon()); }
};

TEST(Run, RegistersInOrderAndRunsSetupOnTheLoop) {
  FirstInstance run;
  EXPECT_THROW(run_application(run.shell, run.os, nullptr, callbacks(run.rec, &run.app)), FakeLoopStarted);

  // The guard decides first, then the other facilities in registration order, then set-up.
  ASSERT_FALSE(run.os.calls().empty());
  EXPECT_EQ(run.os.calls().front(), "load_icon_resource 32x32");  // the context is built before the facilities
  EXPECT_EQ(run.os.calls()[1], "acquire_single_instance com.tavrin.pc");
  EXPECT_EQ(run.rec.order, (std::vector<std::string>{"opener with context", "updater with context",
                                                     "autostart with context", "setup"}));
  ASSERT_NE(run.app, nullptr);
  Metrics& metrics = get_state<Metrics>(*run.app);
  EXPECT_EQ(metrics.window_created_ms.load(), 0u);
  EXPECT_FALSE(metrics.site_ok.load());
  EXPECT_FALSE(metrics.log_path.has_value());
  EXPECT_FALSE(get_state<Immersive>(*run.app).on.load());
  ASSERT_NE(run.app->context, nullptr);
  EXPECT_TRUE(run.app->context->default_window_icon.has_value());
  EXPECT_TRUE(start_instant().has_value());
}

TEST(Run, HandsTheOpenersCommandAndTheUpdateCheckDown) {
  FirstInstance run;
  RunCallbacks cb = callbacks(run.rec, &run.app);
  cb.open_url = [&run](App&, const nlohmann::json*) -> Result<nlohmann::ordered_json> {
    run.rec.order.push_back("open_url");
    return nlohmann::ordered_json(nullptr);
  };
  cb.startup_update_check = [&run](App&) { run.rec.order.push_back("update check"); };
  EXPECT_THROW(run_application(run.shell, run.os, nullptr, std::move(cb)), FakeLoopStarted);
  ASSERT_NE(run.app, nullptr);

  const auto* commands = run.app->states.get<PluginCommands>();
  ASSERT_TRUE(commands && commands->open_url);
  EXPECT_TRUE(commands->open_url(*run.app, nullptr).ok());
  const auto* check = run.app->states.get<StartupUpdateCheck>();
  ASSERT_TRUE(check && check->run);
  check->run(*run.app);
  EXPECT_EQ(run.rec.order, (std::vector<std::string>{"opener with context", "updater with context",
                                                     "autostart with context", "setup", "open_url",
                                                     "update check"}));
}

TEST(Run, LaterInstanceHandsOverAndExitsZeroBeforeOtherFacilities) {
  FakeShell shell;
  FakeOs os;
  os.set_instance_role(InstanceRole::kHandedOver);
  Recorder rec;
  App* app = nullptr;
  try {
    run_application(shell, os, nullptr, callbacks(rec, &app));
    FAIL() << "run returned";
  } catch (const FakeProcessExit& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_TRUE(rec.order.empty());
  EXPECT_TRUE(shell.calls().empty());  // the display is never opened
}

// Only a guard that could be held nowhere is worth a line; a first instance writes none.
TEST(Run, AFirstInstanceWithoutAGuardRunsOnAndSaysSoInTheRunLog) {
  for (InstanceRole role : {InstanceRole::kWithoutGuard, InstanceRole::kFirst}) {
    SCOPED_TRACE(static_cast<int>(role));
    plink::testing::TempFolder folder("plink-run-");
    FirstInstance run;
    run.os.set_instance_role(role);
    run.os.set_known_folder(KnownFolder::kLocalAppData, folder.path());
    EXPECT_THROW(run_application(run.shell, run.os, nullptr, callbacks(run.rec, &run.app)), FakeLoopStarted);
    ASSERT_NE(run.app, nullptr);
    EXPECT_EQ(run.rec.order.back(), "setup");
    auto tail = read_log_tail(folder.path() / "com.tavrin.pc" / "logs" / "launcher.log");
    if (role == InstanceRole::kWithoutGuard) {
      ASSERT_EQ(tail.size(), 1u);
      EXPECT_TRUE(tail[0].ends_with(std::string("ms] ") + kWithoutGuardMessage)) << tail[0];
    } else {
      EXPECT_TRUE(tail.empty());
      EXPECT_FALSE(get_state<Metrics>(*run.app).log_path.has_value());
    }
  }
}

// An os whose icon decode throws: the context thread ends without a context.
class ThrowingIconOs : public FakeOs {
 public:
  std::optional<IconImage> load_icon_resource(int, int) override { throw std::runtime_error("boom"); }
};

TEST(Run, ContextFailureExitsWith101AndOneStderrLine) {
  FakeShell shell;
  ThrowingIconOs os;
  Recorder rec;
  App* app = nullptr;
  ::testing::internal::CaptureStderr();
  int code = -1;
  try {
    run_application(shell, os, nullptr, callbacks(rec, &app));
  } catch (const FakeProcessExit& exit) {
    code = exit.code;
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_EQ(err, "the generated context failed during creation\n");
  EXPECT_TRUE(rec.order.empty());
}

// Ends the process when start-up opens the display: 0 when the start instant and the guard came first.
class DisplayCheckingShell : public FakeShell {
 public:
  explicit DisplayCheckingShell(FakeOs& os) : os_(os) {}
  void open_display() override {
    auto calls = os_.calls();
    bool guarded = std::find(calls.begin(), calls.end(), "acquire_single_instance com.tavrin.pc") != calls.end();
    std::_Exit(start_instant().has_value() && guarded ? 0 : 1);
  }

 private:
  FakeOs& os_;
};

TEST(RunDeathTest, StartInstantAndGuardComeBeforeTheDisplay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [] {
    if (start_instant()) std::_Exit(2);  // not a fresh process
    FakeOs os;
    DisplayCheckingShell shell(os);
    Recorder rec;
    App* app = nullptr;
    run_application(shell, os, nullptr, callbacks(rec, &app));
  };
  EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

TEST(RunDeathTest, SetupFailureIsAFatalStopWithTheHookText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [] {
    FakeShell shell;
    FakeOs os;
    Recorder rec;
    App* app = nullptr;
    RunCallbacks cb = callbacks(rec, &app);
    cb.setup = [](App&) -> Status { return Error{"应用图标未配置"}; };
    run_application(shell, os, nullptr, std::move(cb));
  };
  EXPECT_DEATH(body(), "Failed to setup app: error encountered during setup hook: 应用图标未配置");
}

TEST(RunDeathTest, FacilityFailureStopsBuildingTheApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto body = [] {
    FakeShell shell;
    FakeOs os;
    Recorder rec;
    App* app = nullptr;
    RunCallbacks cb = callbacks(rec, &app);
    cb.updater = Facility{"updater", [](App&) -> Status { return Error{"bad endpoint"}; }};
    run_application(shell, os, nullptr, std::move(cb));
  };
  EXPECT_DEATH(body(), "error while running application: bad endpoint");
}

}  // namespace
}  // namespace plink
