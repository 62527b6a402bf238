// The settings page's update area and the sidebar badge on the real pages, in the GTK shell, against the
// loopback update server.
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "host/backends/posix/posix_os.h"
#include "host/config/page_bundle.h"
#include "host/contracts/runtime.h"
#include "host/services/update_check.h"
#include "host/services/update_install.h"
#include "tests/integration/gtk/harness.h"
#include "tests/integration/updater/update_server.h"

namespace plink::gtk_test {
namespace {

using plink::testing::UpdateServer;

// All tests share the one update server, which serves the payloads, the manifests and the test CA.
UpdateServer& server() { return UpdateServer::get(); }

// Stores the payload and a manifest for version 0.2.1, keyed by the last platform key of this
// build. It returns the manifest's URL, which becomes the updater endpoint. The signature is
// passed in so that a test can sign with a different key than the one the page trusts.
std::string offer(const std::string& name, const std::string& payload, const std::string& signature) {
  server().put(name, payload);
  server().put(name + ".json", nlohmann::json{{"version", "0.2.1"},
                                              {"notes", "修复若干问题"},
                                              {"platforms", {{platform_keys(kBuildTarget).back(), {{"url", server().url(name)},
                                                                                 {"signature", signature}}}}}}
                                   .dump());
  return server().url(name + ".json");
}

class SettingsUpdateTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    context.pages = &built_in_pages();
    context.product.name = kProductName;
    context.product.version_text = kAppVersion;
    // mkdtemp fills in the XXXXXX part of the buffer in place, which is why the data of a mutable
    // string is passed.
    std::string tmpl = (server().dir() / "temp-XXXXXX").string();
    os.set_temp_dir(::mkdtemp(tmpl.data()));
    // The two update commands run as tasks of the runtime, trusting the test CA; the page's other commands
    // are refused as unknown, which it shows in their own areas.
    app.dispatcher = [this](App& a, CommandCall call) {
      if (call.name != "check_update" && call.name != "install_update") return false;
      // The call is moved into a runtime task, so the page's answer comes back asynchronously
      // while the GTK loop keeps running.
      spawn_task([this, &a, call = std::move(call)] {
        UpdateTrust trust{server().ca_pem()};
        try {
          // install_app, when set, lets one test install through a different os than the
          // fixture's.
          call.answer(call.name == "check_update"
                          ? check_update(a, trust)
                          : install_update(install_app ? *install_app : a, trust,
                                           [](std::string_view) { return std::nullopt; }));
        } catch (const FakeProcessExit& e) {
          exit_code = e.code;
        }
      });
      return true;
    };
  }

  // The updater configuration must be in place before the page loads, because the page checks for
  // updates at load time.
  void open_settings(const std::string& endpoint, const std::string& pubkey) {
    context.config.plugins["updater"] = {{"endpoints", {endpoint}}, {"pubkey", pubkey}};
    make_window("settings", 900, 640);
    ASSERT_TRUE(shell().add_child_view("settings", view_options("settings", "settings.html", {0, 0}, {900, 640})));
    ASSERT_TRUE(wait_loaded("settings"));
  }

  // Waits in the page for the offer that the load-time check found, then confirms the installation.
  std::optional<nlohmann::json> offer_then_install() {
    // The MutationObserver is attached before the click, so every later text of update-state is
    // collected in window.__seen for the next script to read.
    return run_js("settings", R"(
      const $ = (id) => document.getElementById(id);
      const until = (f) => new Promise((r) => { const t = setInterval(() => { if (f()) { clearInterval(t); r(); } }, 20); });
      await until(() => $('update-state').textContent.startsWith('发现新版本'));
      const offered = {state: $('update-state').textContent, notes: $('update-notes').textContent,
                       button: !$('install-update-btn').classList.contains('hidden')};
      window.__seen = [];
      new MutationObserver(() => window.__seen.push($('update-state').textContent))
          .observe($('update-state'), {childList: true, characterData: true, subtree: true});
      $('install-update-btn').click();
      await until(() => !$('confirm-modal').classList.contains('hidden'));
      $('modal-ok').click();
      return offered;)");
  }

  // Holds -1 until a task catches a FakeProcessExit. It is atomic because the task's thread writes
  // it while the test thread polls it.
  std::atomic<int> exit_code{-1};
  // Stays null except in the Linux test, where it points at an App with the posix os.
  App* install_app = nullptr;  // another os for the installation
};

// The payload is signed with a key other than the published one, so verification has to reject it.
TEST_F(SettingsUpdateTest, AFailedSignatureIsShownAfterTheDownloadCompleted) {
  testing::SigningKey key(server().dir() / "gui-key");
  testing::SigningKey other(server().dir() / "gui-other");
  // 2 plus 200000 bytes, large enough for progress to be reported before 100%.
  const std::string payload = "MZ" + std::string(200000, 'x');
  open_settings(offer("gui-bad.exe", payload, other.sign(payload, "timestamp:1")), key.pubkey());

  auto offered = offer_then_install();
  ASSERT_TRUE(offered);
  EXPECT_EQ((*offered)["state"], "发现新版本 v0.2.1（当前 v0.2.0）");
  EXPECT_EQ((*offered)["notes"], "修复若干问题");
  EXPECT_EQ((*offered)["button"], true);

  auto ended = run_js("settings", R"(
    const $ = (id) => document.getElementById(id);
    await new Promise((r) => { const t = setInterval(() => {
      if ($('update-state').textContent.startsWith('更新失败')) { clearInterval(t); r(); } }, 20); });
    return {seen: window.__seen, bar: $('update-progress-bar').style.width,
            enabled: !$('install-update-btn').disabled};)");
  ASSERT_TRUE(ended);
  const auto& seen = (*ended)["seen"];
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(),
            "更新失败：下载或安装更新失败: The signature was created with a different key than the one provided");
  // Both the 100% progress text and the download-complete text appear before the failure, so the
  // signature is checked only after the whole download.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "正在下载更新包 100%"), seen.end()) << seen.dump();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "下载完成，正在启动安装程序 …"), seen.end()) << seen.dump();
  EXPECT_EQ((*ended)["bar"], "100%");
  EXPECT_EQ((*ended)["enabled"], true);
  // A rejected payload is never executed.
  EXPECT_TRUE(os.executions().empty());
}

TEST_F(SettingsUpdateTest, AConfirmedUpdateStartsTheInstallerAndEndsWithCodeZero) {
  testing::SigningKey key(server().dir() / "gui-key");
  const std::string payload = "MZ" + std::string(200000, 'y');
  open_settings(offer("gui-good.exe", payload, key.sign(payload, "timestamp:1\tversion:0.2.1")), key.pubkey());
  ASSERT_TRUE(offer_then_install());
  // Waits for the fake exit with code 0 that follows a successful installer start.
  ASSERT_TRUE(wait_until([&] { return exit_code.load() == 0; }));
  ASSERT_EQ(os.executions().size(), 1u);
  // The installer that was started holds exactly the bytes that were served.
  EXPECT_EQ(testing::read_file(os.executions()[0].program), payload);
  EXPECT_EQ(os.executions()[0].parameters, "/P /UPDATE /R /ARGS");
  // The shell's pre-exit clean-up closed every window before the installer started.
  EXPECT_FALSE(shell().has_window("settings"));
}

// A real posix os installs here, and with no application for the installer the update fails
// without exiting.
TEST_F(SettingsUpdateTest, OnLinuxAConfirmedUpdateFailsAndEveryWindowStays) {
  auto linux_os = make_posix_os();
  App linux_app{shell(), *linux_os};
  linux_app.context = &context;
  install_app = &linux_app;
  // A name of this run's own, so that the temporary folder can be looked for in the shared one.
  context.product.name = "plinkgui" + std::to_string(::getpid());
  testing::SigningKey key(server().dir() / "gui-key");
  const std::string payload = "MZ" + std::string(200000, 'z');
  open_settings(offer("gui-linux.exe", payload, key.sign(payload, "timestamp:1\tversion:0.2.1")), key.pubkey());
  ASSERT_TRUE(offer_then_install());

  auto ended = run_js("settings", R"(
    const $ = (id) => document.getElementById(id);
    await new Promise((r) => { const t = setInterval(() => {
      if ($('update-state').textContent.startsWith('更新失败')) { clearInterval(t); r(); } }, 20); });
    return {seen: window.__seen, enabled: !$('install-update-btn').disabled};)");
  ASSERT_TRUE(ended);
  ASSERT_FALSE((*ended)["seen"].empty());
  EXPECT_EQ((*ended)["seen"].back(), "更新失败：下载或安装更新失败: no application is associated with the installer");
  EXPECT_EQ((*ended)["enabled"], true);
  EXPECT_TRUE(shell().has_window("settings"));
  EXPECT_EQ(exit_code.load(), -1);
  // rfind with position 0 is a starts-with test. No entry may begin with "<name>-", so the failed
  // installation left no temporary folder behind.
  for (const auto& entry : std::filesystem::directory_iterator(linux_os->temp_dir())) {
    EXPECT_NE(entry.path().filename().string().rfind(context.product.name + "-", 0), 0u) << entry.path();
  }
}

// The badge script runs twice with two versions. The sidebar must end up with a single dot and the
// later version's title.
TEST_F(SettingsUpdateTest, TheBadgeMarksTheSidebarSettingsButtonOnce) {
  make_window("main", 300, 640);
  ASSERT_TRUE(shell().add_child_view("main", view_options("sidebar", "sidebar.html", {0, 0}, {80, 640})));
  ASSERT_TRUE(wait_loaded("sidebar"));
  ASSERT_TRUE(shell().eval_script("sidebar", update_badge_script("0.2.1")));
  ASSERT_TRUE(shell().eval_script("sidebar", update_badge_script("0.3.0")));
  // The 50 ms pause gives the injected scripts time to take effect before the page is read.
  auto badge = run_js("sidebar", R"(
    await new Promise((r) => setTimeout(r, 50));
    const b = document.querySelector('.sb-item[data-action="settings"]');
    const dots = document.querySelectorAll('#__plink_upd_dot__');
    const style = dots.length ? getComputedStyle(dots[0]) : null;
    return {title: b.title, dots: dots.length, last: b.lastElementChild === dots[0], position: b.style.position,
            colour: style && style.backgroundColor, width: style && style.width, events: style && style.pointerEvents};)");
  ASSERT_TRUE(badge);
  EXPECT_EQ((*badge)["title"], "发现新版本 v0.3.0，可在设置中更新");
  EXPECT_EQ((*badge)["dots"], 1);
  EXPECT_EQ((*badge)["last"], true);
  EXPECT_EQ((*badge)["position"], "relative");
  EXPECT_EQ((*badge)["colour"], "rgb(255, 69, 58)");
  EXPECT_EQ((*badge)["width"], "8px");
  EXPECT_EQ((*badge)["events"], "none");
}

}  // namespace
}  // namespace plink::gtk_test
