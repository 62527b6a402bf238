// The updater against a real HTTPS server on loopback, with payloads signed by the minisign tool.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/config/app_context.h"
#include "host/config/command_bridge.h"
#include "host/config/permissions.h"
#include "host/contracts/app.h"
#include "host/services/update_check.h"
#include "host/services/update_install.h"
#include "tests/integration/updater/update_server.h"
#include "tests/support/temp_folder.h"
#ifdef _WIN32
#include "host/backends/win32/win32_os.h"
#include "host/contracts/file_io.h"
#include "tests/support/environment.h"
#endif

namespace plink {
namespace {

namespace fs = std::filesystem;
using testing::UpdateServer;

// Every test in this process shares one server, so its request log keeps growing; tests count the
// requests before acting and look only at the later ones.
UpdateServer& server() { return UpdateServer::get(); }

// Connecting to this port is refused, so the request fails with a transport error. The URL uses an
// address rather than a name, and that is fine here because no certificate is ever checked.
std::string unreachable(const std::string& path) {
  return "https://127.0.0.1:" + std::to_string(UpdateServer::refused_port()) + "/" + path;
}

// The platforms object has a single key: the first platform key of the build target, which is the
// entry the updater on this build looks up. The version is passed through as given, so "v0.2.1" is
// offered as it is, and the check test expects it to be reported as "0.2.1".
std::string nsis_manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return nlohmann::json{{"version", version},
                        {"notes", "修复若干问题"},
                        {"pub_date", "2025-03-01T08:05:00Z"},
                        {"platforms", {{platform_keys(kBuildTarget).front(), {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

// One updater run against fake shell and os objects. Members are built in the order they are
// declared: `app` needs `shell` and `os` first, and `trust` starts the shared server if no earlier
// call has.
struct Env {
  FakeShell shell;
  FakeOs os;
  AppContext context;
  App app{shell, os};
  // Trusts the server's own CA instead of the system store, so checks through `trust` can reach
  // the local HTTPS server.
  UpdateTrust trust{server().ca_pem()};
  fs::path temp;

  // The empty pubkey default is enough for tests that never verify a signature. The install tests
  // pass the suite key instead.
  explicit Env(const std::vector<std::string>& endpoints, const std::string& pubkey = "") {
    context.config.plugins["updater"] = {
        {"endpoints", endpoints}, {"pubkey", pubkey}, {"windows", {{"installMode", "passive"}}}};
    context.product.name = kProductName;
    context.product.version_text = kAppVersion;
    context.permissions = &built_in_permissions();
    app.context = &context;
    // A temporary folder as a profile beyond ASCII gives it.
    static int made = 0;
    // The static counter gives each Env its own folder, for example "临时 文件-1" and then "临时 文件-2".
    // A space and non-ASCII characters are part of the name, and the folder sits under the
    // server's temporary folder.
    temp = server().dir() / testing::utf8_path("临时 文件-" + std::to_string(++made));
    fs::create_directories(temp);
    // The download lands under this folder, and the install tests expect the installer to be
    // exactly one subfolder below it.
    os.set_temp_dir(temp);
  }

  void add_view(const std::string& window, const std::string& view) {
    WindowOptions w;
    w.label = window;
    ViewOptions v;
    v.label = view;
    // This is ASSERT inside a void function, so a failure returns only from add_view, not from the
    // calling test.
    ASSERT_TRUE(shell.create_webview_window(w, v));
  }

  // A page that listens to both update events.
  void listen_in_settings_page() {
    add_view("settings", "settings");
    // Handler ids 1 and 2, one for each event.
    std::uint64_t handler = 1;
    for (const char* event : {"update-progress", "update-downloaded"}) {
      CommandCall call;
      call.name = "plugin:event|listen";
      call.payload = nlohmann::json{{"event", event}, {"handler", handler++}};
      call.view_label = "settings";
      call.window_label = "settings";
      call.local_origin = true;
      call.origin = "plink://localhost";
      // A refused listen fails the test at the moment it is answered.
      call.answer = [](Result<nlohmann::ordered_json> answer) { ASSERT_TRUE(answer) << answer.error(); };
      route_page_call(app, std::move(call));
    }
    // Clears the calls the listens produced, so events() and the later call checks see only what
    // the update does.
    shell.clear_calls();
  }

  // The events the settings page received, in order.
  std::vector<nlohmann::json> events() const {
    std::vector<nlohmann::json> out;
    const std::string prefix = "deliver_event settings ";
    for (const auto& call : shell.calls()) {
      // A starts-with test: only calls delivered to the settings view count.
      if (call.rfind(prefix, 0) != 0) continue;
      // The first space after the prefix ends the next token, and the JSON starts after it. For
      // "deliver_event settings h {...}" the JSON is "{...}".
      auto json = call.substr(call.find(' ', prefix.size()) + 1);
      out.push_back(nlohmann::json::parse(json));
    }
    return out;
  }

  // install_update: the exit code when it ended the process, else its failure text.
  std::variant<int, std::string> install() {
    try {
      // The callback answers every query with nothing.
      auto answer = install_update(app, trust, [](std::string_view) { return std::nullopt; });
      // Any answer at all, even a success, means the process did not end, so it is turned into a
      // marker text that no test expects.
      return answer ? std::string("(answered with a value)") : answer.error();
    } catch (const FakeProcessExit& e) {
      return e.code;
    }
  }
};

// The paths asked for after the first `skip` requests of this process.
std::vector<std::string> paths_asked(std::size_t skip = 0) {
  std::vector<std::string> out;
  auto requests = server().requests();
  // `skip` indexes the whole process log. Passing the size taken before a check leaves only that
  // check's paths.
  for (std::size_t i = skip; i < requests.size(); ++i) out.push_back(requests[i]["path"].get<std::string>());
  return out;
}

// Looks at the first logged request for the path. Headers are [name, value] pairs and the name
// must match exactly, case included.
std::optional<std::string> request_header(const std::string& path, const std::string& name) {
  for (const auto& r : server().requests()) {
    if (r["path"] != "/" + path) continue;
    for (const auto& h : r["headers"]) {
      if (h[0] == name) return h[1].get<std::string>();
    }
  }
  return std::nullopt;
}

TEST(CheckUpdate, OffersANewerReleaseWithItsNotesAndDate) {
  server().put("offer.json", nsis_manifest("v0.2.1", "https://u.example/a.exe", "c2ln"));
  Env env({server().url("offer.json")});
  auto result = check_update(env.app, env.trust);
  ASSERT_TRUE(result) << result.error();
  // The current version comes from the product's version, and the leading "v" of the offered
  // "v0.2.1" is dropped.
  EXPECT_EQ(*result, nlohmann::ordered_json({{"available", true},
                                      {"current_version", "0.2.0"},
                                      {"version", "0.2.1"},
                                      {"notes", "修复若干问题"},
                                      {"date", "2025-03-01 8:05:00.0 +00:00:00"}}));
  EXPECT_EQ(request_header("offer.json", "Accept"), "application/json");
  EXPECT_EQ(request_header("offer.json", "User-Agent"), updater_user_agent());
}

TEST(CheckUpdate, AnswersNoUpdateForOlderOrEqualReleases) {
  // A prerelease of the current version counts as older than it, so it is not offered either.
  for (const char* version : {"0.2.0", "0.2.0-beta.1", "0.1.0"}) {
    // 0.1.0 has no entry for this platform: an older release is not looked at further.
    server().put("old.json", nlohmann::json{{"version", version}, {"platforms", nlohmann::json::object()}}.dump());
    Env env({server().url("old.json")});
    auto result = check_update(env.app, env.trust);
    ASSERT_TRUE(result) << version << ": " << result.error();
    EXPECT_EQ(*result, nlohmann::ordered_json({{"available", false},
                                        {"current_version", "0.2.0"},
                                        {"version", nullptr},
                                        {"notes", nullptr},
                                        {"date", nullptr}}))
        << version;
  }
}

// A 204 ends the check with nothing offered. The later endpoint offering 0.9.0 is never asked.
TEST(CheckUpdate, StopsAtA204AndAsksNoLaterEndpoint) {
  server().put_status("none.json", 204);
  server().put("later.json", nsis_manifest("0.9.0", "https://u.example/a.exe", "s"));
  Env env({server().url("none.json"), server().url("later.json")});
  const std::size_t before = server().requests().size();
  auto result = check_update(env.app, env.trust);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["available"], false);
  EXPECT_EQ(paths_asked(before), std::vector<std::string>{"/none.json"});
}

TEST(CheckUpdate, GoesThroughTheEndpointsAndRemembersTransportErrors) {
  server().put("valid.json", nsis_manifest("0.2.1", "https://u.example/a.exe", "s"));
  server().put_status("broken.json", 500);
  server().put_status("missing.json", 404);
  const std::string dead = unreachable("latest.json");

  // The refused first endpoint is passed over, and the second one's offer is used.
  Env first_dead({dead, server().url("valid.json")});
  auto offered = check_update(first_dead.app, first_dead.trust);
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_EQ((*offered)["version"], "0.2.1");

  Env then_500({dead, server().url("broken.json")});
  auto failed = check_update(then_500.app, then_500.trust);
  ASSERT_FALSE(failed);
  // When no endpoint succeeds, the remembered transport error of the dead endpoint is reported,
  // not the 500 from the later one.
  EXPECT_EQ(failed.error(), "检查更新失败: error sending request for url (" + dead + ")");

  Env only_404({server().url("missing.json")});
  auto nothing = check_update(only_404.app, only_404.trust);
  ASSERT_FALSE(nothing);
  // With only a 404 and no transport error to report, the generic release JSON message is used.
  EXPECT_EQ(nothing.error(), "检查更新失败: Could not fetch a valid release JSON from the remote");
}

TEST(CheckUpdate, EndsAtABodyThatIsNotJsonButGoesOnAfterAnInvalidManifest) {
  server().put("html.json", "<html>maintenance</html>");
  // This uses the flat manifest form, with url and signature at the top level, and a month of 13.
  server().put("month13.json", R"({"version": "0.3.0", "pub_date": "2025-13-01T00:00:00Z",
                                   "url": "https://u.example/a.exe", "signature": "s"})");
  // "name" stands in for "version" here, so the duplicate is reported as `version`.
  server().put("dup.json", R"({"version": "0.3.0", "name": "0.3.0", "url": "https://u.example/a", "signature": "s"})");
  server().put("good.json", nsis_manifest("0.4.0", "https://u.example/a.exe", "s"));

  Env not_json({server().url("html.json"), server().url("good.json")});
  auto a = check_update(not_json.app, not_json.trust);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "检查更新失败: error decoding response body");
  // A body that is not JSON ends the check: good.json, listed after it, is never asked for.
  EXPECT_EQ(paths_asked().back(), "/html.json");

  Env bad_date({server().url("month13.json")});
  auto b = check_update(bad_date.app, bad_date.trust);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().rfind("检查更新失败: invalid value for `pub_date`: ", 0), 0u) << b.error();

  Env duplicate({server().url("dup.json")});
  auto c = check_update(duplicate.app, duplicate.trust);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "检查更新失败: duplicate field `version`");

  // An invalid manifest is remembered, and forgotten when a later endpoint is valid.
  Env recovers({server().url("dup.json"), server().url("good.json")});
  auto d = check_update(recovers.app, recovers.trust);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["version"], "0.4.0");

  // A newer version with no entry for this platform is an error, unlike the older release in the
  // test above.
  server().put("noplatform.json", nlohmann::json{{"version", "0.3.0"}, {"platforms", nlohmann::json::object()}}.dump());
  Env no_entry({server().url("noplatform.json")});
  auto e = check_update(no_entry.app, no_entry.trust);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().rfind("检查更新失败: None of the fallback platforms `", 0), 0u) << e.error();
}

TEST(CheckUpdate, EndsAtAManifestTooLargeOrNestedTooDeeply) {
  // 2 << 20 is 2097152 characters of notes, well past the 1048576-byte bound.
  server().put("huge.json", R"({"version": "0.3.0", "notes": ")" + std::string(2 << 20, 'x') + R"(", "url": "https://u.example/a", "signature": "s"})");
  // 300000 opening brackets, far past the 512-level limit.
  server().put("deep.json", std::string(300000, '['));
  server().put("good.json", nsis_manifest("0.4.0", "https://u.example/a.exe", "s"));
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {server().url("huge.json"), "检查更新失败: the update manifest is larger than 1048576 bytes"},
      {server().url("huge.json?chunked"), "检查更新失败: the update manifest is larger than 1048576 bytes"},
      {server().url("deep.json"), "检查更新失败: the update manifest nests deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The check ends there: the later endpoint is not asked.
    const std::size_t asked = server().requests().size();
    Env env({c.url, server().url("good.json")});
    auto result = check_update(env.app, env.trust);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // Only the oversized endpoint was asked, so good.json was not tried after it.
    EXPECT_EQ(paths_asked(asked).size(), 1u);
  }
}

TEST(CheckUpdate, VerifiesTheServerAgainstTheSystemTrustStoreByDefault) {
  server().put("trusted.json", nsis_manifest("0.2.1", "https://u.example/a.exe", "s"));
  Env env({server().url("trusted.json")});
  // No trust argument here, so the updater's default trust source is used.
  auto result = check_update(env.app);
#ifdef _WIN32
  // Under Wine the test CA sits in the root store for the run: the system's trust is what counts.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["version"], "0.2.1");
#else
  // The test CA is in no system store: the product's own trust source refuses the server.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "检查更新失败: error sending request for url (" + server().url("trusted.json") + ")");
#endif
}

TEST(CheckUpdate, FailsToBuildWithoutEndpoints) {
  // An empty endpoint list fails while the updater is being built, before any request is made.
  Env env({});
  auto result = check_update(env.app, env.trust);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "更新器初始化失败: Updater does not have any endpoints set.");
}

TEST(StartupUpdateCheck, MarksTheSidebarOnlyWhenAnUpdateIsOffered) {
  server().put("startup-new.json", nsis_manifest("0.2.1", "https://u.example/a.exe", "s"));
  server().put("startup-old.json", nsis_manifest("0.2.0", "https://u.example/a.exe", "s"));

  Env offered({server().url("startup-new.json")});
  offered.add_view("main", "sidebar");
  startup_update_check(offered.app, offered.trust);
  // Exactly one script, the badge for the offered version, is run in the sidebar.
  EXPECT_EQ(offered.shell.view("sidebar")->scripts, std::vector<std::string>{update_badge_script("0.2.1")});

  Env current({server().url("startup-old.json")});
  current.add_view("main", "sidebar");
  startup_update_check(current.app, current.trust);
  EXPECT_TRUE(current.shell.view("sidebar")->scripts.empty());

  // No sidebar, or a failing check: nothing happens and nothing is reported.
  Env no_sidebar({server().url("startup-new.json")});
  // Without a sidebar there is nowhere to put the badge, and the test only requires that nothing
  // throws or fails.
  startup_update_check(no_sidebar.app, no_sidebar.trust);
  Env failing({unreachable("x.json")});
  failing.add_view("main", "sidebar");
  startup_update_check(failing.app, failing.trust);
  EXPECT_TRUE(failing.shell.view("sidebar")->scripts.empty());
}

// Both key pairs are made once per suite, because making one can run an external tool.
// `other_key_` exists only to sign with a key the updater does not trust.
class InstallUpdate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    key_ = new testing::SigningKey(server().dir() / "key");
    other_key_ = new testing::SigningKey(server().dir() / "other-key");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
  }

  // Serves the payload under `name` and a manifest offering 0.2.1 that points at it.
  std::string offer(const std::string& name, const std::string& payload, const std::string& signature,
                    const std::string& query = "") {
    server().put(name, payload);
    server().put(name + ".json", nsis_manifest("0.2.1", server().url(name) + query, signature));
    return server().url(name + ".json");
  }

  // "MZ" followed by 150000 letters makes 150002 bytes. The installer tests pass with a payload
  // that starts this way, while a script payload is refused as an invalid binary format, and the
  // size gives several progress chunks.
  static std::string installer_payload() {
    std::string p = "MZ";
    for (int i = 0; i < 150000; ++i) p += static_cast<char>('a' + i % 26);
    return p;
  }

  static testing::SigningKey* key_;
  static testing::SigningKey* other_key_;
};

testing::SigningKey* InstallUpdate::key_ = nullptr;
testing::SigningKey* InstallUpdate::other_key_ = nullptr;

TEST_F(InstallUpdate, DownloadsVerifiesStartsTheInstallerAndEnds) {
  const std::string payload = installer_payload();
  // The trusted comment holds tab-separated fields. Its version matches the offered 0.2.1.
  Env env({offer("setup.exe", payload, key_->sign(payload, "timestamp:1\tfile:setup.exe\tversion:0.2.1"))},
          key_->pubkey());
  // The arguments after the program name are passed on to the installer after /ARGS. "a b/c"
  // contains a space and is quoted there.
  env.os.set_command_line({"vimbalaplink", "--from", "a b/c"});
  env.listen_in_settings_page();

  EXPECT_EQ(env.install(), (std::variant<int, std::string>(0)));

  auto events = env.events();
  ASSERT_GE(events.size(), 2u);
  std::uint64_t sum = 0;
  // Every event except the last is a progress event carrying the full size as its total, and their
  // chunks add up to the payload size.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "update-progress");
    EXPECT_EQ(events[i]["payload"]["total"], payload.size());
    sum += events[i]["payload"]["chunk"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, payload.size());
  EXPECT_EQ(events.back()["event"], "update-downloaded");
  EXPECT_TRUE(events.back()["payload"].is_null());
  EXPECT_EQ(request_header("setup.exe", "Accept"), "application/octet-stream");

  ASSERT_EQ(env.os.executions().size(), 1u);
  // The program path is UTF-8, and it is turned back into a path so the non-ASCII temp folder
  // compares correctly.
  const fs::path installer = testing::utf8_path(env.os.executions()[0].program);
  EXPECT_EQ(installer.filename(), "vimbalaPlink-0.2.1-installer.exe");
  EXPECT_EQ(installer.parent_path().parent_path(), env.temp);
  EXPECT_EQ(testing::read_file(installer), payload);
  EXPECT_EQ(env.os.executions()[0].parameters, R"(/P /UPDATE /R /ARGS --from "a b/c")");
  // The clean-up ran before the installer started.
  auto calls = env.shell.calls();
  // The clean-up call is expected somewhere in the shell calls.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "run_pre_exit_cleanup"), calls.end());
}

#ifdef _WIN32
// The fake os with the real ShellExecuteW: the installer is started for real, and the process end stays a
// FakeProcessExit.
class StartingOs : public FakeOs {
 public:
  // Records the call in the fake's list first, so executions() still sees it, and then really
  // starts the program.
  std::intptr_t shell_execute(std::string_view program, std::string_view parameters) override {
    FakeOs::shell_execute(program, parameters);
    return real_->shell_execute(program, parameters);
  }

 private:
  // A default member initializer, so every StartingOs gets its own real os.
  std::unique_ptr<Os> real_ = make_win32_os();
};

TEST_F(InstallUpdate, StartsTheDownloadedInstallerFromATemporaryFolderBeyondAscii) {
  // The recording program stands in for the installer: a real executable that writes down its command line.
  // Built on the Linux side: its path there, on Wine's drive Z:.
  const std::string payload = testing::read_file(std::string("Z:") + PLINK_RECORD_ARGS_EXE);
  // The recorder is a real executable, and its "MZ" start is what lets the updater accept it as an
  // installer.
  ASSERT_EQ(payload.rfind("MZ", 0), 0u);
  Env env({offer("recorder.exe", payload, key_->sign(payload, "timestamp:1\tversion:0.2.1"))}, key_->pubkey());
  StartingOs os;
  os.set_temp_dir(env.temp);
  App app{env.shell, os};
  app.context = &env.context;
  const fs::path record = env.temp / u8"记录.txt";
  // The recorder reads this variable to find the file it writes to. The file is inside the
  // non-ASCII temp folder.
  testing::set_env("PLINK_RECORD_ARGS", path_utf8(record));

  int code = -1;
  try {
    auto answer = install_update(app, env.trust, [](std::string_view) { return std::nullopt; });
    // Reaching this line at all fails the test: a successful install must end the process.
    FAIL() << (answer ? std::string("answered with a value") : answer.error());
  } catch (const FakeProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 0);
  ASSERT_EQ(os.executions().size(), 1u);
  const std::string program = os.executions()[0].program;
  const fs::path installer = testing::utf8_path(program);
  EXPECT_EQ(installer.parent_path().parent_path(), env.temp);
  EXPECT_EQ(testing::read_file(installer), payload);

  // The started program wrote its command line: its own path beyond ASCII, then the parameters.
  std::string line;
  // The started program runs on its own, so the file is polled up to 200 times 50 ms, about 10
  // seconds in all, until a line appears.
  for (int i = 0; i < 200 && line.empty(); ++i) {
    std::ifstream in(record);
    std::getline(in, line);
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(line.find(program), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" /P /UPDATE /R /ARGS")) << line;
}
#endif

TEST_F(InstallUpdate, ReportsProgressWithoutTotalWhenNoLengthIsAnnounced) {
  const std::string payload = installer_payload();
  // The "?chunked" query sends the payload with no length announced, so every progress total is
  // null.
  Env env({offer("chunked.exe", payload, key_->sign(payload, "timestamp:1"), "?chunked")}, key_->pubkey());
  env.listen_in_settings_page();
  EXPECT_EQ(env.install(), (std::variant<int, std::string>(0)));
  auto events = env.events();
  // At least two progress events plus the final downloaded event.
  ASSERT_GE(events.size(), 3u);  // the server sends several chunks
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_TRUE(events[i]["payload"]["total"].is_null());
    sum += events[i]["payload"]["chunk"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, payload.size());
}

#ifndef _WIN32
// The process's resident size in KiB: now, or its peak since the last reset.
std::uint64_t resident_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  ADD_FAILURE() << "no " << field << " in /proc/self/status";
  return 0;
}

// Writing "5" to clear_refs resets the kernel's peak resident size (VmHWM), so the peak measured
// afterwards covers only this download.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }
#endif

TEST_F(InstallUpdate, EndsAnEndlessDownloadAtTheBoundWithMemoryBounded) {
  // 16 << 20 is 16777216 bytes, far below the product's own bound, so the test stays fast.
  constexpr std::uint64_t kBound = std::uint64_t{16} << 20;
  const std::string piece = installer_payload();
  // The signature is never checked, because the download fails before verification.
  Env env({offer("endless.exe", piece, "unused", "?endless")}, key_->pubkey());
  // The lower-level steps are called directly because only download_update takes a bound.
  auto updater = build_updater(env.app);
  ASSERT_TRUE(updater) << updater.error();
  auto offered = check_for_update(*updater, env.trust);
  ASSERT_TRUE(offered && *offered) << (offered ? "nothing offered" : offered.error());

  std::uint64_t received = 0;
  bool finished = false;
#ifndef _WIN32
  reset_peak_resident();
  const std::uint64_t before = resident_kib("VmRSS");
#endif
  auto payload = download_update(
      **offered, [&](std::uint64_t chunk, std::optional<std::uint64_t>) { received += chunk; },
      [&] { finished = true; }, env.trust, kBound);
  // payload->size() is evaluated only when the assertion fails, which is when a payload exists.
  ASSERT_FALSE(payload) << "a payload of " << payload->size() << " bytes";
  EXPECT_EQ(payload.error(), "the download is larger than 16777216 bytes, the most an update may be: File too large");
  EXPECT_LE(received, kBound);
  // The completion callback must not run for a download that was cut off.
  EXPECT_FALSE(finished);
#ifndef _WIN32
  // The bound, and libcurl's and the TLS layer's buffers.
  const std::uint64_t grown = resident_kib("VmHWM") - before;
  RecordProperty("peak_resident_growth_kib", std::to_string(grown));
  // With the 16384 KiB bound the limit is 16384 + 8192 = 24576 KiB of peak growth.
  EXPECT_LT(grown, (kBound >> 10) + 8192) << "the peak resident size grew by " << grown << " KiB";
#endif
}

TEST_F(InstallUpdate, RefusesAnAnnouncedLengthBeyondTheBoundBeforeTheBody) {
  const std::string payload = installer_payload();
  // One byte more than kMaxPayloadSize is announced. The expected message shows that bound as
  // 536870912 bytes.
  Env env({offer("huge.exe", payload, key_->sign(payload, "timestamp:1"),
                 "?announce=" + std::to_string(kMaxPayloadSize + 1))},
          key_->pubkey());
  env.listen_in_settings_page();
  EXPECT_EQ(env.install(), (std::variant<int, std::string>("下载或安装更新失败: the download is larger than 536870912 "
                                                           "bytes, the most an update may be: File too large")));
  // The announced length is refused before any body arrives, so no progress events are sent.
  EXPECT_TRUE(env.events().empty());
}

TEST_F(InstallUpdate, RefusesWhenNothingNewerIsOffered) {
  // Offers the current version, 0.2.0. x.exe is never served and never asked for.
  server().put("current.json", nsis_manifest("0.2.0", server().url("x.exe"), "s"));
  Env env({server().url("current.json")}, key_->pubkey());
  env.listen_in_settings_page();
  EXPECT_EQ(env.install(), (std::variant<int, std::string>("当前已是最新版本")));
  EXPECT_TRUE(env.events().empty());
}

TEST_F(InstallUpdate, ReportsAFailedDownloadWithoutEvents) {
  server().put("gone.exe.json", nsis_manifest("0.2.1", server().url("gone.exe"), "s"));
  server().put_status("gone.exe", 404);
  Env env({server().url("gone.exe.json")}, key_->pubkey());
  env.listen_in_settings_page();
  EXPECT_EQ(env.install(),
            (std::variant<int, std::string>("下载或安装更新失败: `Download request failed with status: 404 Not Found`")));
  EXPECT_TRUE(env.events().empty());
  // The failed download leaves nothing behind in the temp folder.
  EXPECT_TRUE(fs::is_empty(env.temp));
}

TEST_F(InstallUpdate, RefusesABadSignatureAfterTheDownloadAndWritesNothing) {
  const std::string payload = installer_payload();
  struct Case {
    std::string name;
    std::string signature;
    std::string error;
  } cases[] = {
      {"otherkey.exe", other_key_->sign(payload, "timestamp:1"),
       "下载或安装更新失败: The signature was created with a different key than the one provided"},
      {"otherversion.exe", key_->sign(payload, "timestamp:1\tversion:0.2.2"),
       "下载或安装更新失败: The update was signed for version 0.2.2 but the update endpoint announced version 0.2.1."},
      {"tampered.exe", key_->sign(payload + "x", "timestamp:1"), "下载或安装更新失败: The signature verification failed"},
  };
  for (const auto& c : cases) {
    Env env({offer(c.name, payload, c.signature)}, key_->pubkey());
    env.listen_in_settings_page();
    auto outcome = env.install();
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << c.name;
    // A prefix match, because the messages may go on after the expected text.
    EXPECT_EQ(std::get<std::string>(outcome).rfind(c.error, 0), 0u) << std::get<std::string>(outcome);
    auto events = env.events();
    ASSERT_FALSE(events.empty());
    // Verification runs only after the whole download, so the downloaded event arrives before the
    // refusal.
    EXPECT_EQ(events.back()["event"], "update-downloaded");
    EXPECT_TRUE(env.os.executions().empty());
    // Nothing is started, and no downloaded file stays behind.
    EXPECT_TRUE(fs::is_empty(env.temp)) << c.name;
  }
}

TEST_F(InstallUpdate, AcceptsASignedVersionWrittenWithALeadingV) {
  const std::string payload = installer_payload();
  // The signed "v0.2.1" is accepted as the offered 0.2.1.
  Env env({offer("vversion.exe", payload, key_->sign(payload, "timestamp:1\tversion:v0.2.1"))}, key_->pubkey());
  EXPECT_EQ(env.install(), (std::variant<int, std::string>(0)));
}

TEST_F(InstallUpdate, RefusesASignedPayloadOfUnknownKind) {
  // The script is signed correctly, so only its kind causes the refusal, and it happens after
  // verification.
  const std::string payload = "#!/bin/sh\necho not an installer\n";
  Env env({offer("script.sh", payload, key_->sign(payload, "timestamp:1"))}, key_->pubkey());
  EXPECT_EQ(env.install(), (std::variant<int, std::string>("下载或安装更新失败: invalid updater binary format")));
  EXPECT_TRUE(env.os.executions().empty());
}

}  // namespace
}  // namespace plink
