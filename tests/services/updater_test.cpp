/*
 * Tests the updater service. It builds an Updater from the app's "updater" plugin settings
 * together with the executable path and command line, fills placeholders in endpoint URLs, ranks
 * platform keys, chooses the offered update from a manifest, and checks endpoints when the
 * facility starts. UpdaterApp wires a FakeShell and FakeOs into an App whose context carries the
 * settings and the product name and version, so build_updater reads everything through the app.
 * Manifests go through the same parse_json_tree and read_update_manifest steps the manifest tests
 * use.
 */
#include "host/services/updater.h"

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/config/app_context.h"
#include "host/contracts/app.h"
#include "host/services/updater_facility.h"

namespace plink {
namespace {

// Members are initialised in declaration order, so shell and os exist before app binds to them.
// The constructor then points app.context at context.
struct UpdaterApp {
  FakeShell shell;
  FakeOs os;
  AppContext context;
  App app{shell, os};

  // The product version kAppVersion becomes the updater's current_version_text, which BuildUpdater
  // expects to be "0.2.0". offered_update compares manifests against it.
  explicit UpdaterApp(nlohmann::json settings = updater_settings()) {
    context.config.plugins["updater"] = std::move(settings);
    context.product.name = kProductName;
    context.product.version_text = kAppVersion;
    app.context = &context;
  }
};

// Each target is os, arch and package kind. kLinux's empty kind turns {{bundle_type}} into
// "unknown" and leaves out the kind-specific platform key.
constexpr UpdateTarget kWindows{"windows", "x86_64", "nsis"};
constexpr UpdateTarget kLinux{"linux", "x86_64", ""};

TEST(EndpointUrl, FillsEveryPlaceholderFormWithTheEncodedVersion) {
  // A URL without placeholders comes back unchanged.
  EXPECT_EQ(endpoint_url("https://u.example/appupdate/latest.json", "0.2.0"),
            "https://u.example/appupdate/latest.json");
  // Every occurrence of a placeholder is replaced, including the second {{current_version}} in the
  // query.
  EXPECT_EQ(endpoint_url("https://u.example/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}&v="
                         "{{current_version}}",
                         "0.2.0", kWindows),
            "https://u.example/windows/x86_64/0.2.0?k=nsis&v=0.2.0");
  // Placeholders whose braces are percent-encoded as %7B and %7D are replaced as well.
  EXPECT_EQ(endpoint_url("https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
                         "%7B%7Bbundle_type%7D%7D",
                         "1.0.0", kWindows),
            "https://u.example/windows-x86_64/1.0.0/nsis");
  EXPECT_EQ(endpoint_url("https://u.example/{{target}}-{{arch}}/{{bundle_type}}", "1.0.0", kLinux),
            "https://u.example/linux-x86_64/unknown");
  // Only control characters, "+", DEL and non-ASCII bytes are encoded.
  EXPECT_EQ(endpoint_url("https://u.example/{{current_version}}", "1.0.0-a.b+build.5"),
            "https://u.example/1.0.0-a.b%2Bbuild.5");
  // The six bytes are "1", a control byte, DEL, two non-ASCII bytes and a space. The middle four
  // become upper-case %XX escapes and the space is left raw.
  EXPECT_EQ(endpoint_url("https://u.example/{{current_version}}", std::string("1\x01\x7f\xc3\xa9 ", 6)),
            "https://u.example/1%01%7F%C3%A9 ");
}

// The EXPECTs record which JSON failed to parse or read, so a broken case names its input.
UpdateManifest manifest(std::string_view json) {
  auto tree = parse_json_tree(json);
  EXPECT_TRUE(tree) << json;
  auto m = read_update_manifest(*tree);
  EXPECT_TRUE(m) << json << ": " << m.error();
  return *m;
}

TEST(PlatformKeys, PutTheKnownPackageKindFirst) {
  // The key with the package kind ranks before the plain os-arch key. Only some kinds get their
  // own key: "zip" and an empty kind give just the plain key, while nsis, msi and deb each add
  // one.
  EXPECT_EQ(platform_keys(kWindows), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys({"windows", "x86_64", "msi"}), (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
  EXPECT_EQ(platform_keys({"linux", "x86_64", "deb"}), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(platform_keys({"windows", "x86_64", "zip"}), (std::vector<std::string>{"windows-x86_64"}));
  EXPECT_EQ(platform_keys(kLinux), (std::vector<std::string>{"linux-x86_64"}));
  // The build asks for its own system's entries.
#ifdef _WIN32
  EXPECT_EQ(platform_keys(kBuildTarget), platform_keys(kWindows));
#else
  EXPECT_EQ(platform_keys(kBuildTarget), platform_keys(kLinux));
#endif
}

TEST(OfferedUpdate, AppliesTheVersionRuleAndChoosesThePlatformEntry) {
  UpdaterApp env;
  // build_updater takes the build's own target. The test then replaces it with kWindows so the
  // cases give the same result on every build.
  auto updater = build_updater(env.app);
  ASSERT_TRUE(updater) << updater.error();
  EXPECT_EQ(updater->target.os, kBuildTarget.os);
  updater->target = kWindows;
  const std::string nsis = R"("windows-x86_64-nsis": {"url": "https://u.example/nsis.exe", "signature": "n"})";
  const std::string plain = R"("windows-x86_64": {"url": "https://u.example/plain.exe", "signature": "p"})";
  const std::string top = R"("url": "https://u.example/top.exe", "signature": "t")";
  // Each case is compared against the current version 0.2.0. v0.2.1 is offered, while 0.2.0 and
  // the prerelease 0.2.0-beta.1 are not. 0.2.0+build.1 is offered, so a version differing only in
  // build metadata counts here. An older 0.1.0 with empty platforms is no update rather than an
  // error, so the version check comes first. A platforms entry beats the top-level url, and the
  // nsis key wins even when the plain key is listed first.
  struct Case {
    std::string json;
    std::optional<std::string> version;  // none: no update
    std::string url;
  } cases[] = {
      {R"({"version": "v0.2.1", "platforms": {)" + nsis + "}}", "0.2.1", "https://u.example/nsis.exe"},
      {R"({"version": "0.2.0", )" + top + "}", std::nullopt, ""},
      {R"({"version": "0.2.0-beta.1", )" + top + "}", std::nullopt, ""},
      {R"({"version": "0.2.0+build.1", )" + top + "}", "0.2.0+build.1", "https://u.example/top.exe"},
      {R"({"version": "0.1.0", "platforms": {}})", std::nullopt, ""},
      {R"({"version": "1.0.0", "platforms": {)" + plain + ", " + nsis + "}, " + top + "}", "1.0.0",
       "https://u.example/nsis.exe"},
      {R"({"version": "1.0.0", "platforms": {)" + plain + "}}", "1.0.0", "https://u.example/plain.exe"},
      {R"({"version": "1.0.0", )" + top + "}", "1.0.0", "https://u.example/top.exe"},
  };
  for (const auto& c : cases) {
    // The result is an error when the manifest cannot be used, an empty optional when there is no
    // update, and otherwise the offered version and download URL.
    auto offered = offered_update(*updater, manifest(c.json));
    ASSERT_TRUE(offered) << c.json << ": " << offered.error();
    ASSERT_EQ(offered->has_value(), c.version.has_value()) << c.json;
    if (!c.version) continue;
    EXPECT_EQ((*offered)->version, *c.version);
    EXPECT_EQ((*offered)->download_url, c.url);
  }

  // A newer version whose platforms hold no key for the target is an error, not "no update". The
  // message lists the keys tried, in rank order.
  auto none = offered_update(*updater, manifest(R"({"version": "0.3.0", "platforms": {"linux-x86_64": )"
                                                R"({"url": "https://u.example/l", "signature": "l"}}})"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");

  // The Linux build takes its own entry and refuses a manifest that offers only Windows packages.
  updater->target = kLinux;
  // The linux-x86_64 entry is chosen even though Windows entries follow it in the same object.
  auto linux_entry = offered_update(*updater, manifest(R"({"version": "0.3.0", "platforms": {"linux-x86_64": )"
                                                       R"({"url": "https://u.example/l", "signature": "l"}, )" +
                                                       nsis + ", " + plain + "}}"));
  ASSERT_TRUE(linux_entry) << linux_entry.error();
  ASSERT_TRUE(linux_entry->has_value());
  EXPECT_EQ((*linux_entry)->download_url, "https://u.example/l");
  auto windows_only = offered_update(*updater, manifest(R"({"version": "0.3.0", "platforms": {)" + nsis + "}}"));
  ASSERT_FALSE(windows_only);
  EXPECT_EQ(windows_only.error(),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

TEST(BuildUpdater, ReadsTheSettingsAndTheProcess) {
  // Two endpoints, a pubkey and windows.installMode set to "quiet", which becomes
  // InstallMode::kQuiet.
  UpdaterApp env(nlohmann::json{{"endpoints", {"https://a.example/x", "https://b.example/y"}},
                                {"pubkey", "cHVi"},
                                {"windows", {{"installMode", "quiet"}}}});
  // The extract path is the executable's parent directory. args is the command line without its
  // first element, and "a b" stays one argument.
  env.os.set_executable_path(std::filesystem::path("/opt/plink/vimbalaplink"));
  env.os.set_command_line({"vimbalaplink", "--minimized", "a b"});
  auto u = build_updater(env.app);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(u->endpoints, (std::vector<std::string>{"https://a.example/x", "https://b.example/y"}));
  EXPECT_EQ(u->pubkey, "cHVi");
  EXPECT_EQ(u->install_mode, InstallMode::kQuiet);
  EXPECT_EQ(u->current_version_text, "0.2.0");
  EXPECT_EQ(u->extract_path, std::filesystem::path("/opt/plink"));
  EXPECT_EQ(u->args, (std::vector<std::string>{"--minimized", "a b"}));
  EXPECT_TRUE(u->headers.empty());
  EXPECT_TRUE(u->installer_args.empty());

  // Without windows.installMode, the install mode defaults to kPassive.
  UpdaterApp defaults(nlohmann::json{{"endpoints", {"https://a.example/x"}}, {"pubkey", "cHVi"}});
  auto d = build_updater(defaults.app);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->install_mode, InstallMode::kPassive);
}

TEST(BuildUpdater, FailsWithTheFacilitysTexts) {
  UpdaterApp no_endpoints(nlohmann::json{{"endpoints", nlohmann::json::array()}, {"pubkey", "k"}});
  auto a = build_updater(no_endpoints.app);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Updater does not have any endpoints set.");

  UpdaterApp no_exe;
  // When the OS cannot report the executable path, its error text is returned unchanged.
  no_exe.os.set_executable_path(Error{"No such file or directory (os error 2)"});
  auto b = build_updater(no_exe.app);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "No such file or directory (os error 2)");

  UpdaterApp no_parent;
  // A bare file name has no parent directory, so there is no place to extract to and building
  // fails.
  no_parent.os.set_executable_path(std::filesystem::path("vimbalaplink"));
  auto c = build_updater(no_parent.app);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Failed to determine updater package extract path.");
}

TEST(UpdaterFacility, RefusesAnEndpointThatIsNotHttpsAtStartUp) {
  const std::string kRule = "The configured updater endpoint must use a secure protocol like `https`.";
  // A non-https endpoint fails init even when another endpoint is https. The rule is matched as a
  // substring because the message may carry more text around it.
  for (const char* endpoint : {"http://u.example/latest.json", "ftp://u.example/latest.json"}) {
    UpdaterApp env(nlohmann::json{{"endpoints", {"https://ok.example/x", endpoint}}, {"pubkey", "k"}});
    auto done = updater_facility().init(env.app);
    ASSERT_FALSE(done) << endpoint;
    EXPECT_NE(done.error().find(kRule), std::string::npos) << done.error();
  }
  UpdaterApp built_in;
  // The default updater_settings() passes the start-up check.
  EXPECT_TRUE(updater_facility().init(built_in.app));
}

}  // namespace
}  // namespace plink
