// The settings page's start-at-logon switch, connectivity test, diagnostics and data clearing, driven by clicks
// in the production page against the real command table and the Linux os, in the GTK shell.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/config/app_context.h"
#include "host/config/bridge_scripts.h"
#include "host/config/page_bundle.h"
#include "host/config/permissions.h"
#include "host/platform/posix/posix_os.h"
#include "host/services/autostart.h"
#include "host/services/dispatcher.h"
#include "host/services/opener.h"
#include "host/shell/run_state.h"
#include "host/shell/settings_window.h"
#include "tests/integration/gtk/harness.h"

namespace plink::gtk_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Os& posix_os() {
  static std::unique_ptr<Os> os = make_posix_os();
  return *os;
}

// Prepended to every page script: lookups and a bounded wait that throws with its description.
constexpr char kPrelude[] = R"(
  const $ = (id) => document.getElementById(id);
  const until = (what, f) => new Promise((resolve, reject) => {
    const started = Date.now();
    const t = setInterval(() => {
      if (f()) { clearInterval(t); resolve(); }
      else if (Date.now() - started > 15000) { clearInterval(t); reject(new Error('timed out: ' + what)); }
    }, 20);
  });
)";

std::optional<json> page(std::string_view view, const std::string& body) {
  return run_js(view, kPrelude + body);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ServicesGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_start_instant(monotonic_now());
    // The failure text under test is the one without a proxy in the way.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(config && data) << "the test main sets the XDG folders";
    config_home = config;
    data_home = data;
    // Never the user's own folders: the os must resolve to the test's.
    ASSERT_EQ(posix_os().known_folder(KnownFolder::kRoamingAppData).value(), config_home);
    ASSERT_EQ(posix_os().known_folder(KnownFolder::kLocalAppData).value(), data_home);
    fs::remove_all(config_home / "autostart");
    fs::remove_all(data_home / kIdentifier);

    context.pages = &built_in_pages();
    context.bridge_scripts = bridge_scripts(kWindowEventTransport);
    context.permissions = &built_in_permissions();
    context.product.name = kProductName;
    context.product.version_text = kAppVersion;
    // Tasks of the runtime may outlive a test; the handle lives on, as in the program.
    app = new App(shell(), posix_os());
    app->context = &context;
    app->states.place(std::make_unique<Metrics>());
    app->states.place(std::make_unique<Immersive>());
    app->dispatcher = dispatch_command;
    for (Facility facility : {opener_facility(), autostart_facility()}) {
      ASSERT_TRUE(facility.init(*app).ok()) << facility.name;
    }
    attach_app_for_testing(shell(), *app);
  }

  void TearDown() override {
    destroy_all_windows();
    fs::remove_all(config_home / "autostart");
  }

  static void destroy_window(const std::string& label) {
    auto it = gtk_shell().windows_.find(label);
    if (it == gtk_shell().windows_.end()) return;
    gtk_widget_destroy(it->second->window);
    wait_until([&] { return !gtk_shell().windows_.contains(label); }, 2s);
  }

  static void destroy_all_windows() {
    std::vector<std::string> labels;
    for (auto& [label, record] : gtk_shell().windows_) labels.push_back(label);
    for (const auto& label : labels) destroy_window(label);
  }

  // Opens the settings window the program's way and waits until the page's load-time calls were answered.
  void open_settings_page() {
    ASSERT_TRUE(open_settings(*app).ok());
    ASSERT_TRUE(wait_until([] { return !settings_window_creating_for_testing() && shell().has_webview("settings"); }));
    // get_autostart is asked before get_diagnostics, whose answer fills the grid.
    ASSERT_TRUE(wait_until([] {
      auto ready = run_js("settings", R"(
        const grid = document.getElementById('diag-grid');
        return document.readyState === 'complete' && !!grid && grid.children.length > 0;)");
      return ready && *ready == true;
    }));
  }

  // Clicks the switch and answers its state, the toast and the toast's error mark once the call has ended.
  static std::optional<json> flip_switch() {
    return page("settings", R"(
      const toggle = $('autostart-toggle');
      toggle.click();
      await until('the switch call', () => !toggle.disabled);
      return {checked: toggle.checked, toast: $('toast').textContent,
              shown: !$('toast').classList.contains('hidden'), error: $('toast').classList.contains('error')};)");
  }

  static std::optional<bool> switch_checked() {
    auto checked = page("settings", "return $('autostart-toggle').checked;");
    if (!checked) return std::nullopt;
    return checked->get<bool>();
  }

  fs::path entry_path() const { return config_home / "autostart" / (std::string(kProductName) + ".desktop"); }

  AppContext context;
  App* app = nullptr;
  fs::path config_home;
  fs::path data_home;
};

TEST_F(ServicesGuiTest, TheSwitchWritesTheAutostartEntryAndReadsItBackOnReopening) {
  ASSERT_NO_FATAL_FAILURE(open_settings_page());
  EXPECT_EQ(switch_checked(), false);

  auto on = flip_switch();
  ASSERT_TRUE(on);
  EXPECT_EQ(*on, (json{{"checked", true}, {"toast", "已开启开机自动启动"}, {"shown", true}, {"error", false}}));
  ASSERT_TRUE(fs::exists(entry_path()));
  const std::string exe = posix_os().executable_path().value().string();
  EXPECT_EQ(read_text(entry_path()),
            "[Desktop Entry]\nType=Application\nName=vimbalaPlink\nExec=\"" + exe + "\"\n");

  // A fresh window asks the os again rather than remembering the click.
  destroy_window("settings");
  ASSERT_NO_FATAL_FAILURE(open_settings_page());
  EXPECT_EQ(switch_checked(), true);

  auto off = flip_switch();
  ASSERT_TRUE(off);
  EXPECT_EQ(*off, (json{{"checked", false}, {"toast", "已关闭开机自动启动"}, {"shown", true}, {"error", false}}));
  auto enabled = xdg_autostart_enabled(posix_os(), get_state<AutostartSettings>(*app));
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_FALSE(*enabled);
}

TEST_F(ServicesGuiTest, AFailedSwitchShowsTheReasonAndTurnsBack) {
  // A plain file where the autostart folder belongs: the entry cannot be written.
  fs::create_directories(config_home);
  { std::ofstream(config_home / "autostart") << "not a folder"; }
  ASSERT_TRUE(fs::is_regular_file(config_home / "autostart"));
  ASSERT_NO_FATAL_FAILURE(open_settings_page());
  auto on = flip_switch();
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["checked"], false);
  EXPECT_EQ((*on)["error"], true);
  EXPECT_TRUE((*on)["toast"].get<std::string>().starts_with("设置失败：")) << *on;
  EXPECT_TRUE(fs::is_regular_file(config_home / "autostart"));
}

TEST_F(ServicesGuiTest, TheFailedProbeShowsInTheConnectionLineTheDiagnosticsAndTheRunLog) {
  ASSERT_NO_FATAL_FAILURE(open_settings_page());
  auto probe = page("settings", R"(
    const state = $('conn-state');
    $('check-site-btn').click();
    const first = state.textContent;
    await until('the probe', () => state.textContent !== first);
    return {first, last: state.textContent};)");
  ASSERT_TRUE(probe);
  const std::string reason = "无法建立连接：请检查网络连接、DNS 或代理设置";
  EXPECT_EQ((*probe)["first"], "正在检测 …");
  EXPECT_EQ((*probe)["last"], "连接失败：" + reason);

  auto diag = page("settings", R"(
    $('run-diag-btn').click();
    await until('the diagnostics toast', () => !$('toast').classList.contains('hidden'));
    const cells = [...$('diag-grid').children];
    const rows = [];
    for (let i = 0; i + 1 < cells.length; i += 2) {
      rows.push([cells[i].textContent, cells[i + 1].textContent, cells[i + 1].className]);
    }
    return {rows, toast: $('toast').textContent, log: $('diag-log').textContent};)");
  ASSERT_TRUE(diag);
  EXPECT_EQ((*diag)["toast"], "诊断完成");
  const json& rows = (*diag)["rows"];
  ASSERT_EQ(rows.size(), 8u) << rows;
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row[0]);
  EXPECT_EQ(keys, (std::vector<std::string>{"客户端版本", "操作系统", "WebView2 运行时", "窗口创建耗时",
                                            "启动页就绪 (页面内)", "网站预检时刻", "网站连通性", "最近一次错误"}));
  EXPECT_EQ(rows[0][1], "v0.2.0");
  EXPECT_NE(rows[5][1], "未执行") << "the probe's instant is recorded";
  EXPECT_EQ(rows[6][1], "失败");
  EXPECT_EQ(rows[6][2], "v bad");
  EXPECT_EQ(rows[7][1], reason);

  // The probe's line went to the run log under the test's data home, and the page shows it.
  const std::string line = "站点预检失败: " + reason;
  const fs::path log = data_home / kIdentifier / "logs" / "launcher.log";
  EXPECT_NE(read_text(log).find("ms] " + line + "\n"), std::string::npos) << log;
  EXPECT_NE((*diag)["log"].get<std::string>().find("ms] " + line), std::string::npos) << (*diag)["log"];
}

TEST_F(ServicesGuiTest, ConfirmedClearingRemovesTheContentViewsStoredData) {
  std::vector<std::string> loaded;
  WindowOptions window;
  window.label = "main";
  window.title = "main";
  window.inner_size = {400, 400};
  ASSERT_TRUE(shell().create_window(window).ok());
  ViewOptions content;
  content.label = "content";
  content.page = "sidebar.html";
  content.size = {400, 400};
  content.on_page_load = [&](std::string_view view, PageLoadEvent event) {
    if (event == PageLoadEvent::kFinished) loaded.emplace_back(view);
  };
  ASSERT_TRUE(shell().add_child_view("main", content).ok());
  ASSERT_TRUE(wait_until([&] { return loaded.size() == 1; }));

  auto reload_and_read = [&]() -> std::optional<json> {
    const std::size_t before = loaded.size();
    if (!run_js("content", "location.reload(); return true;")) return std::nullopt;
    if (!wait_until([&] { return loaded.size() > before; })) return std::nullopt;
    return run_js("content", "return localStorage.getItem('plink-probe');");
  };
  ASSERT_TRUE(run_js("content", "localStorage.setItem('plink-probe', 'kept'); return true;"));
  // Without clearing the value survives a reload: the read-back below can tell.
  EXPECT_EQ(reload_and_read(), json("kept"));

  ASSERT_NO_FATAL_FAILURE(open_settings_page());
  auto cleared = page("settings", R"(
    $('clear-all-btn').click();
    await until('the dialog', () => !$('confirm-modal').classList.contains('hidden'));
    const title = $('modal-title').textContent;
    $('modal-ok').click();
    await until('the clearing toast', () => !$('toast').classList.contains('hidden'));
    return {title, toast: $('toast').textContent, error: $('toast').classList.contains('error'),
            state: $('conn-state').textContent};)");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, (json{{"title", "清除网页缓存与网站数据"},
                            {"toast", "已清除网页缓存与网站数据，建议在主窗口刷新页面"},
                            {"error", false},
                            {"state", "数据已清除，建议重新检测连接"}}));

  // The engine clears in the background after the answer; the stored value goes within the deadline.
  EXPECT_TRUE(wait_until([] {
    auto value = run_js("content", "return localStorage.getItem('plink-probe');");
    return value && value->is_null();
  }));
  EXPECT_EQ(reload_and_read(), json(nullptr));
}

}  // namespace
}  // namespace plink::gtk_test
