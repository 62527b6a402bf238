/*
 * Tests autostart on both platforms against a fake OS and shell. The registry tests run
 * everywhere. They drive registry_enable_autostart, registry_disable_autostart and
 * registry_autostart_enabled against FakeOs, with faults injected per call. They check the values
 * written under the Run and StartupApproved keys of the machine and user roots, the order of
 * calls, the access requested, and that no key handle is left open. The command tests go through
 * set_autostart and get_autostart on an App. Away from Windows they check the desktop entry in the
 * config home and the system config folders: how it is read, hidden, replaced and cleaned up, and
 * how failures are worded.
 */
#include "host/services/autostart.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "tests/support/temp_folder.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "tests/support/tiny_file_system.h"
#endif

namespace plink {
namespace {

// Written in their usual case. The create and open calls log and match a path as passed, while set
// and query use the opened key's lower-cased path, as the fault paths and expected calls below
// show.
constexpr char kRun[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char kApproval[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr auto kLM = RegistryRoot::kLocalMachine;
constexpr auto kCU = RegistryRoot::kCurrentUser;

// The name, the executable path, and an empty argument list.
const AutostartSettings kSettings{"vimbalaPlink", "C:\\Program Files\\vimbalaPlink\\vimbalaPlink.exe", {}};
// kApproved is the exact value that enabling must leave. kDisabledByUser is a value that
// registry_autostart_enabled reads as switched off.
const std::vector<std::uint8_t> kApproved = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kDisabledByUser = {3, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};

std::string run_text(const FakeOs& os, RegistryRoot root) {
  auto v = os.registry_value(root, kRun, "vimbalaPlink");
  if (!v) return "<none>";
  EXPECT_EQ(v->type, registry_type::kSz);
  return utf16le_to_utf8(v->data).value_or("<bad>");
}

// nullopt when there is no approval value; otherwise checks that it is binary and returns its
// bytes unchanged.
std::optional<std::vector<std::uint8_t>> approval(const FakeOs& os, RegistryRoot root) {
  auto v = os.registry_value(root, kApproval, "vimbalaPlink");
  if (!v) return std::nullopt;
  EXPECT_EQ(v->type, registry_type::kBinary);
  return v->data;
}

// A fault for one operation on one root and key.
FakeOs::RegistryFault fault_on(std::string operation, RegistryRoot root, std::string path, OsError error) {
  // Captures by value, so the fault outlives the arguments. Any call that does not match all three
  // fields gets nullopt and proceeds normally.
  return [=](const FakeOs::RegistryCall& call) -> std::optional<OsError> {
    if (call.operation == operation && call.root == root && call.path == path) return error;
    return std::nullopt;
  };
}

// The code tells these two apart: denial sends enabling and disabling on to the user root, while
// any other error, such as kBadParameter, ends the operation with that error.
const OsError kDenied{hresult::kAccessDenied, "Access is denied."};
const OsError kBadParameter{hresult::from_win32(87), "The parameter is incorrect."};

TEST(RegistryAutostart, EnableWritesMachineFirstAndFallsBackOnDenial) {
  // The Run value is the quoted executable path followed by a space, and here no arguments.
  const std::string kCommand = "\"C:\\Program Files\\vimbalaPlink\\vimbalaPlink.exe\" ";
  struct Case {
    std::string name;
    std::function<void(FakeOs&)> setup;
    // The expected error text, OS message first and code after it.
    std::string error;  // empty: success
    std::string lm_run, cu_run;
    std::optional<std::vector<std::uint8_t>> lm_approval, cu_approval;
  } cases[] = {
      {"machine writable",
       [](FakeOs& os) {
         // Approval values are written only where the StartupApproved key already exists; the next
         // case, with no such key, gets Run values only.
         os.put_registry_key(kLM, kApproval);
         os.put_registry_key(kCU, kApproval);
       },
       "", kCommand, "<none>", kApproved, std::nullopt},
      {"no approval key: Run value only", [](FakeOs&) {}, "", kCommand, "<none>", std::nullopt, std::nullopt},
      {"machine denied: the user's root",
       [](FakeOs& os) {
         os.put_registry_key(kCU, kApproval);
         // With writes to the machine root denied, everything lands under the user root and
         // nothing under the machine one.
         os.deny_registry_writes(kLM);
       },
       "", "<none>", kCommand, std::nullopt, kApproved},
      {"denied at the approval value: machine Run value stays",
       [](FakeOs& os) {
         os.put_registry_key(kLM, kApproval);
         os.put_registry_key(kCU, kApproval);
         // Only the approval write on the machine root fails. The machine Run value stays, and the
         // user root is then written in full, Run and approval both.
         os.set_registry_fault(fault_on("set", kLM, "software\\microsoft\\windows\\currentversion\\explorer\\"
                                        "startupapproved\\run", kDenied));
       },
       "", kCommand, kCommand, std::nullopt, kApproved},
      {"another machine failure ends it",
       [](FakeOs& os) { os.set_registry_fault(fault_on("create", kLM, kRun, kBadParameter)); },
       "The parameter is incorrect. (os error -2147024809)", "<none>", "<none>", std::nullopt, std::nullopt},
      {"both roots denied",
       [](FakeOs& os) {
         os.deny_registry_writes(kLM);
         os.deny_registry_writes(kCU);
       },
       "Access is denied. (os error -2147024891)", "<none>", "<none>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    c.setup(os);
    auto done = registry_enable_autostart(os, kSettings);
    EXPECT_EQ(done.ok() ? "" : done.error(), c.error);
    EXPECT_EQ(run_text(os, kLM), c.lm_run);
    EXPECT_EQ(run_text(os, kCU), c.cu_run);
    EXPECT_EQ(approval(os, kLM), c.lm_approval);
    EXPECT_EQ(approval(os, kCU), c.cu_approval);
    // Every key opened during the call must be closed again, whether it succeeded or failed.
    EXPECT_EQ(os.open_registry_keys(), 0u);
  }
}

TEST(RegistryAutostart, EnableCallsInOrderWithTheirAccess) {
  FakeOs os;
  os.put_registry_key(kLM, kApproval);
  std::vector<std::uint32_t> access;
  // Used only to watch calls: it records the access of each create and open and never returns a
  // fault.
  os.set_registry_fault([&](const FakeOs::RegistryCall& call) -> std::optional<OsError> {
    if (call.operation == "create" || call.operation == "open") access.push_back(call.access);
    return std::nullopt;
  });
  ASSERT_TRUE(registry_enable_autostart(os, kSettings).ok());
  // With the approval key only on the machine root, and the machine root writable, enabling never
  // touches the user root.
  EXPECT_EQ(os.calls(), (std::vector<std::string>{
                            std::string("create HKLM ") + kRun,
                            std::string("set HKLM ") + "software\\microsoft\\windows\\currentversion\\run vimbalaPlink",
                            std::string("open HKLM ") + kApproval,
                            "set HKLM software\\microsoft\\windows\\currentversion\\explorer\\startupapproved\\run "
                            "vimbalaPlink",
                        }));
  // One mask per create or open, in call order. Changing the rights the code requests changes
  // these numbers.
  EXPECT_EQ(access, (std::vector<std::uint32_t>{0x20019u | 0x4u | 0x2u, 0x20006u}));
}

TEST(RegistryAutostart, DisableDeletesRunValuesAndLeavesApprovals) {
  struct Case {
    std::string name;
    std::function<void(FakeOs&)> setup;
    // Empty means success.
    std::string error;
    // Whether the Run value is still there afterwards on each root.
    bool lm_left, cu_left;
  } cases[] = {
      {"nothing registered", [](FakeOs&) {}, "", false, false},
      {"both roots",
       [](FakeOs& os) {
         os.put_registry_string(kLM, kRun, "vimbalaPlink", "x");
         os.put_registry_string(kCU, kRun, "vimbalaPlink", "x");
       },
       "", false, false},
      {"machine denied, user's value removed",
       [](FakeOs& os) {
         os.put_registry_string(kLM, kRun, "vimbalaPlink", "x");
         os.put_registry_string(kCU, kRun, "vimbalaPlink", "x");
         // Denial on the machine root is not an error: the user's value is still removed, and the
         // machine value stays.
         os.deny_registry_writes(kLM);
       },
       "", true, false},
      {"another machine failure leaves the user's root alone",
       [](FakeOs& os) {
         os.put_registry_string(kLM, kRun, "vimbalaPlink", "x");
         os.put_registry_string(kCU, kRun, "vimbalaPlink", "x");
         // Any other failure on the machine root is returned before the user root is touched.
         os.set_registry_fault(fault_on("open", kLM, kRun, kBadParameter));
       },
       "The parameter is incorrect. (os error -2147024809)", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    c.setup(os);
    // Put in every case, to show that disabling never changes an approval value.
    os.put_registry_value(kCU, kApproval, "vimbalaPlink", RegistryValue{registry_type::kBinary, kApproved});
    auto done = registry_disable_autostart(os, kSettings);
    EXPECT_EQ(done.ok() ? "" : done.error(), c.error);
    EXPECT_EQ(os.registry_value(kLM, kRun, "vimbalaPlink").has_value(), c.lm_left);
    EXPECT_EQ(os.registry_value(kCU, kRun, "vimbalaPlink").has_value(), c.cu_left);
    EXPECT_EQ(approval(os, kCU), kApproved);
    // rfind(prefix, 0) == 0 tests for a prefix, so no logged call may be a set: disabling only
    // deletes.
    for (const auto& call : os.calls()) EXPECT_NE(call.rfind("set ", 0), 0u) << call;
  }
}

TEST(RegistryAutostart, IsEnabledReadsRunAndApprovalValues) {
  auto binary = [](std::vector<std::uint8_t> b) { return RegistryValue{registry_type::kBinary, std::move(b)}; };
  struct Case {
    std::string name;
    std::function<void(FakeOs&)> setup;
    // When enabled is nullopt, the call must fail with this error.
    std::optional<bool> enabled;  // none: the error
    std::string error;
  } cases[] = {
      {"nothing", [](FakeOs&) {}, false, ""},
      {"machine Run value", [](FakeOs& os) { os.put_registry_string(kLM, kRun, "vimbalaPlink", "\"a\" "); }, true, ""},
      {"user Run value naming another path",
       [](FakeOs& os) { os.put_registry_string(kCU, kRun, "vimbalaPlink", "\"D:\\other.exe\" "); }, true, ""},
      {"expandable text",
       [](FakeOs& os) {
         // Expandable text counts as a string too, without being expanded.
         os.put_registry_value(kCU, kRun, "vimbalaPlink", registry_string_value("%X%", registry_type::kExpandSz));
       },
       true, ""},
      {"Run value stored as a number",
       [](FakeOs& os) {
         // A Run value of a non-string type is an error rather than "off".
         os.put_registry_value(kLM, kRun, "vimbalaPlink", RegistryValue{registry_type::kDword, {1, 0, 0, 0}});
       },
       std::nullopt, "system error 13 (os error -2147024883)"},
      {"Run value with a lone surrogate",
       [](FakeOs& os) {
         // A lone surrogate makes the UTF-16 decoding fail, and that failure is reported as an
         // error.
         os.put_registry_value(kCU, kRun, "vimbalaPlink", RegistryValue{registry_type::kSz, {0x00, 0xD8, 0, 0}});
       },
       std::nullopt, "system error 1113 (os error -2147023783)"},
      {"machine approval disables",
       [&](FakeOs& os) {
         os.put_registry_string(kCU, kRun, "vimbalaPlink", "x");
         // An approval value on either root can switch it off, whichever root holds the Run value.
         os.put_registry_value(kLM, kApproval, "vimbalaPlink", binary(kDisabledByUser));
       },
       false, ""},
      {"user approval disables",
       [&](FakeOs& os) {
         os.put_registry_string(kLM, kRun, "vimbalaPlink", "x");
         os.put_registry_value(kCU, kApproval, "vimbalaPlink", binary(kDisabledByUser));
       },
       false, ""},
      {"approval shorter than 8 bytes approves",
       [&](FakeOs& os) {
         os.put_registry_string(kLM, kRun, "vimbalaPlink", "x");
         // An approval value too short to judge leaves the Run value deciding, and that gives on.
         os.put_registry_value(kLM, kApproval, "vimbalaPlink", binary({3, 1, 1, 1, 1, 1, 1}));
       },
       true, ""},
      {"only the last 8 bytes count",
       [&](FakeOs& os) {
         os.put_registry_string(kLM, kRun, "vimbalaPlink", "x");
         os.put_registry_value(kLM, kApproval, "vimbalaPlink", binary({3, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0}));
       },
       true, ""},
      {"approval of any type read as bytes",
       [&](FakeOs& os) {
         os.put_registry_string(kLM, kRun, "vimbalaPlink", "x");
         // The value's type is ignored: the bytes of a string value are judged like binary ones.
         os.put_registry_value(kCU, kApproval, "vimbalaPlink",
                               RegistryValue{registry_type::kSz, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}});
       },
       false, ""},
      {"approval read failure",
       [&](FakeOs& os) {
         os.put_registry_string(kLM, kRun, "vimbalaPlink", "x");
         // The key exists, so the query is actually made and hits the fault. A failed query is an
         // error rather than an answer.
         os.put_registry_key(kLM, kApproval);
         os.set_registry_fault(fault_on("query", kLM,
                                        "software\\microsoft\\windows\\currentversion\\explorer\\startupapproved\\run",
                                        kBadParameter));
       },
       std::nullopt, "The parameter is incorrect. (os error -2147024809)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOs os;
    c.setup(os);
    auto enabled = registry_autostart_enabled(os, kSettings);
    if (c.enabled) {
      ASSERT_TRUE(enabled.ok()) << enabled.error();
      EXPECT_EQ(*enabled, *c.enabled);
    } else {
      ASSERT_FALSE(enabled.ok());
      EXPECT_EQ(enabled.error(), c.error);
    }
    // Reading must close every key it opens, on every path.
    EXPECT_EQ(os.open_registry_keys(), 0u);
  }
}

// With only the user root writable, enabling rewrites the user's approval to kApproved, so a
// switch-off left there earlier no longer holds.
TEST(RegistryAutostart, EnablingAgainOverridesTheUsersDisabling) {
  FakeOs os;
  os.deny_registry_writes(kLM);
  os.put_registry_string(kCU, kRun, "vimbalaPlink", "x");
  os.put_registry_value(kCU, kApproval, "vimbalaPlink", RegistryValue{registry_type::kBinary, kDisabledByUser});
  EXPECT_EQ(registry_autostart_enabled(os, kSettings).value(), false);
  ASSERT_TRUE(registry_enable_autostart(os, kSettings).ok());
  EXPECT_EQ(approval(os, kCU), kApproved);
  EXPECT_EQ(registry_autostart_enabled(os, kSettings).value(), true);
}

class AutostartCommands : public ::testing::Test {
 protected:
  // Roaming app data is pointed at a temporary folder, so entries land there. The executable path
  // holds a space, $, a backslash, a double quote and a backtick to exercise Exec quoting. The
  // facility's init must succeed before any command is called.
  void SetUp() override {
    config_ = temp_.path();
    os_.set_known_folder(KnownFolder::kRoamingAppData, config_);
    os_.set_executable_path(std::filesystem::path("/opt/my apps/$plink\\xy\"z`/vimbalaplink"));
    auto facility = autostart_facility();
    ASSERT_TRUE(facility.init(app_).ok());
  }

  // The user entry: <roaming app data>/autostart/<name>.desktop.
  std::filesystem::path entry() const { return config_ / "autostart" / "vimbalaPlink.desktop"; }
  // Wraps the JSON args in a set_autostart call, as its payload.
  Result<nlohmann::ordered_json> set(nlohmann::json args) {
    CommandCall call;
    call.name = "set_autostart";
    call.payload = std::move(args);
    return set_autostart(app_, call);
  }

  plink::testing::TempFolder temp_{"plink-autostart-"};
  std::filesystem::path config_;
  FakeShell shell_;
  FakeOs os_;
  // Members are constructed in declaration order, so app_ must stay after shell_ and os_, which it
  // is built from.
  App app_{shell_, os_};
};

TEST_F(AutostartCommands, SwitchesTheAutostartEntry) {
  EXPECT_EQ(get_autostart(app_).value(), false);
  ASSERT_TRUE(set({{"enabled", true}}).ok());
  EXPECT_EQ(get_autostart(app_).value(), true);
#ifndef _WIN32  // the desktop entry; Windows keeps the switch in the registry, tested above
  std::ifstream in(entry());
  std::stringstream text;
  text << in.rdbuf();
  // Inside the double quotes, each $, backslash, double quote and backtick gets a backslash, and
  // every backslash is then doubled once more. The path's single backslash thus becomes four
  // characters in the file, and the space stays as it is.
  EXPECT_EQ(text.str(),
            "[Desktop Entry]\nType=Application\nName=vimbalaPlink\n"
            "Exec=\"/opt/my apps/\\\\$plink\\\\\\\\xy\\\\\"z\\\\`/vimbalaplink\"\n");
#endif
  auto off = set({{"enabled", false}});
  ASSERT_TRUE(off.ok());
  // Switching off answers JSON null.
  EXPECT_EQ(*off, nullptr);
#ifndef _WIN32
  // With no machine-wide entry to hide, switching off removes the file instead of hiding it.
  EXPECT_FALSE(std::filesystem::exists(entry()));
#endif
  EXPECT_EQ(get_autostart(app_).value(), false);
  // Switching off when already off still succeeds.
  EXPECT_TRUE(set({{"enabled", false}}).ok());
}

TEST_F(AutostartCommands, RefusesAnythingButABoolean) {
  auto missing = set(nlohmann::json::object());
  ASSERT_FALSE(missing.ok());
  // The exact text for a missing key, which names the command twice.
  EXPECT_EQ(missing.error(),
            "invalid args `enabled` for command `set_autostart`: command set_autostart missing required key enabled");
  // A string "true", a number and null are all refused: nothing is coerced to a boolean.
  for (auto bad : {nlohmann::json("true"), nlohmann::json(1), nlohmann::json(nullptr)}) {
    auto refused = set({{"enabled", bad}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("invalid args `enabled` for command `set_autostart`: invalid type: ", 0), 0u)
        << refused.error();
  }
  // A refused call writes no entry.
  EXPECT_FALSE(std::filesystem::exists(entry()));
}

#ifndef _WIN32
// The entry as the session reads it: the user's entry in the config home, else the first machine-wide one.
class XdgAutostart : public AutostartCommands {
 protected:
  void SetUp() override {
    AutostartCommands::SetUp();
    // Two system config folders, searched in this order after the user's config home.
    os_.set_system_config_folders({temp_.path() / "xdg1", temp_.path() / "xdg2"});
  }
  std::filesystem::path system_entry(int folder) const {
    return temp_.path() / ("xdg" + std::to_string(folder)) / "autostart" / "vimbalaPlink.desktop";
  }
  static void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// A minimal entry with neither Hidden nor an enabled key, which reads as on.
constexpr char kHead[] = "[Desktop Entry]\nType=Application\nName=vimbalaPlink\nExec=/opt/vimbalaplink\n";

TEST_F(XdgAutostart, ReadsTheEntryAsTheSessionDoes) {
  struct Case {
    const char* what;
    std::optional<std::string> user;
    std::optional<std::string> system1;
    std::optional<std::string> system2;
    bool on;
  };
  const std::string head = kHead;
  // Within the [Desktop Entry] group, Hidden=true or the Autostart-enabled key set to false
  // switches it off. Spaces around '=' and CR line ends are tolerated, the last of a repeated key
  // wins, and comments and other groups are ignored. A user entry shadows every system one, and
  // the first system folder shadows the second.
  const std::vector<Case> cases = {
      {"no entry anywhere", {}, {}, {}, false},
      {"a plain entry", head, {}, {}, true},
      {"Hidden=true", head + "Hidden=true\n", {}, {}, false},
      {"spaces around =", head + "Hidden = true\n", {}, {}, false},
      {"CRLF lines", "[Desktop Entry]\r\nType=Application\r\nHidden=true\r\n", {}, {}, false},
      {"GNOME's switch off", head + "X-GNOME-Autostart-enabled=false\n", {}, {}, false},
      {"GNOME's switch off, spaced, CRLF", head + "X-GNOME-Autostart-enabled = false\r\n", {}, {}, false},
      {"GNOME's switch on", head + "X-GNOME-Autostart-enabled=true\n", {}, {}, true},
      {"Hidden=false", head + "Hidden=false\n", {}, {}, true},
      {"the last of a repeated key", head + "Hidden=true\nHidden=false\n", {}, {}, true},
      {"a comment", head + "# Hidden=true\n", {}, {}, true},
      {"another group's key", head + "[Desktop Action x]\nHidden=true\n", {}, {}, true},
      {"a machine-wide entry", {}, {}, head, true},
      {"a hidden machine-wide entry", {}, head + "Hidden=true\n", {}, false},
      {"the user's entry over a hidden machine-wide one", head, head + "Hidden=true\n", {}, true},
      {"the user's hidden entry over a machine-wide one", head + "Hidden=true\n", head, head, false},
      {"the first machine-wide folder over the next", {}, head + "X-GNOME-Autostart-enabled=false\n", head, false},
  };
  for (const Case& c : cases) {
    // Each case starts with nothing in any of the three places.
    std::filesystem::remove_all(config_ / "autostart");
    std::filesystem::remove_all(temp_.path() / "xdg1");
    std::filesystem::remove_all(temp_.path() / "xdg2");
    if (c.user) put(entry(), *c.user);
    if (c.system1) put(system_entry(1), *c.system1);
    if (c.system2) put(system_entry(2), *c.system2);
    // The file's text is judged as it is written; nothing is cached between cases.
    auto on = get_autostart(app_);
    ASSERT_TRUE(on.ok()) << c.what << ": " << on.error();
    EXPECT_EQ(*on, c.on) << c.what;
  }
}

TEST_F(XdgAutostart, SwitchingOffHidesAMachineWideEntry) {
  put(system_entry(2), kHead);
  ASSERT_EQ(get_autostart(app_).value(), true);
  // Off with only a machine-wide entry writes a user entry with Hidden=true, and no Exec line, to
  // shadow it. The system file is left unchanged.
  ASSERT_TRUE(set({{"enabled", false}}).ok());
  EXPECT_EQ(get_autostart(app_).value(), false);
  EXPECT_EQ(read(entry()), "[Desktop Entry]\nType=Application\nName=vimbalaPlink\nHidden=true\n");
  EXPECT_EQ(read(system_entry(2)), kHead);
  // On again replaces the hiding entry, so the state reads on once more.
  ASSERT_TRUE(set({{"enabled", true}}).ok());
  EXPECT_EQ(get_autostart(app_).value(), true);

  // With no machine-wide entry to hide, switching off leaves no entry behind.
  std::filesystem::remove(system_entry(2));
  ASSERT_TRUE(set({{"enabled", false}}).ok());
  // symlink_status, so a dangling link left in the entry's place would also count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(entry())));
}

TEST_F(XdgAutostart, SwitchingOnReplacesALinkedEntryAndLeavesItsTarget) {
  const std::filesystem::path launcher = temp_.path() / "my-launcher.desktop";
  put(launcher, kHead + std::string("Hidden=true\n"));
  std::filesystem::create_directories(entry().parent_path());
  // The user entry is a link to a file outside the folder, whose Hidden=true reads as off.
  std::filesystem::create_symlink(launcher, entry());
  ASSERT_EQ(get_autostart(app_).value(), false);

  ASSERT_TRUE(set({{"enabled", true}}).ok());
  EXPECT_EQ(get_autostart(app_).value(), true);
  // The link itself is replaced by a regular file, and the target it pointed to keeps its text.
  EXPECT_FALSE(std::filesystem::is_symlink(entry()));
  EXPECT_EQ(read(launcher), kHead + std::string("Hidden=true\n"));
  // The entry is written beside itself and renamed into place: nothing else is left in the folder.
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(entry().parent_path())) {
    names.push_back(item.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"vimbalaPlink.desktop"});
}

// Names in the entry's folder, sorted.
std::vector<std::string> names_beside(const std::filesystem::path& entry) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(entry.parent_path())) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(XdgAutostart, AnswersAtOnceWhateverLiesInTheEntrysPlaceAndSwitchingOnReplacesIt) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string reason;
  } cases[] = {
      {"a huge entry", [](const fs::path& p) { put(p, kHead + std::string(std::size_t{8} << 20, '#')); },
       "File too large (os error 27)"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file (os error 22)"},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config_ / "autostart");
    fs::create_directories(entry().parent_path());
    c.make(entry());
    // get_autostart reports an error naming the path instead of reading any of these to the end.
    // An 8 MiB file is refused as too large; a FIFO, or a link to /dev/zero, is refused as not a
    // regular file.
    auto on = get_autostart(app_);
    EXPECT_EQ(on.ok() ? "answered " + std::string(*on == true ? "on" : "off") : on.error(),
              "cannot read " + entry().string() + ": " + c.reason);
    // Whatever lies in the entry's place, switching on replaces it and then reads as on.
    ASSERT_TRUE(set({{"enabled", true}}).ok());
    EXPECT_EQ(get_autostart(app_).value(), true);
  }
}

TEST_F(XdgAutostart, SwitchingOffWithNothingOnSucceedsWhateverLiesAtTheFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = config_ / "autostart";
  struct Case {
    std::string name;
    std::function<void()> make;
  } cases[] = {
      {"a file", [&] { put(folder, "not a folder"); }},
      {"a link that leads nowhere", [&] { fs::create_symlink(temp_.path() / "missing", folder); }},
      {"a link to a file", [&] {
         put(temp_.path() / "file", "x");
         fs::create_symlink(temp_.path() / "file", folder);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    c.make();
    // When the autostart folder is not a folder, off finds nothing to remove and must still
    // succeed, and reading then gives off.
    auto off = set({{"enabled", false}});
    EXPECT_TRUE(off.ok()) << off.error();
    auto on = get_autostart(app_);
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_EQ(*on, false);
  }
}

TEST_F(XdgAutostart, SwitchingOnNamesTheSystemsReasonWhenItCannotWrite) {
  namespace fs = std::filesystem;
  const fs::path folder = config_ / "autostart";
  // The autostart folder is a dangling link. Writing fails with a message naming the link's target
  // and the system's reason, and the target is not created.
  fs::create_symlink(temp_.path() / "missing", folder);
  auto dangling = set({{"enabled", true}});
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error(), "cannot write " + entry().string() + ": its folder is a link to " +
                                  (temp_.path() / "missing").string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(temp_.path() / "missing"));

  fs::remove(folder);
  fs::create_directory(folder);
  // The filler takes up the space, so writing the entry fails with ENOSPC. "left: 1" shows that
  // only the filler remains and the partly written temporary file was removed.
  const std::string full = plink::testing::on_tiny_file_system(folder, 4096, [&]() -> std::string {
    std::ofstream(folder / "filler", std::ios::binary) << std::string(8192, 'x');
    auto written = set({{"enabled", true}});
    if (written.ok()) return "written: " + read(entry());
    return written.error() + "; left: " + std::to_string(names_beside(entry()).size());
  });
  EXPECT_EQ(full, "cannot write " + entry().string() + ": No space left on device (os error 28); left: 1");
}

TEST_F(XdgAutostart, RefusesAPathThatAnEntryCannotExpress) {
  for (const auto& settings : {AutostartSettings{"vimbalaPlink", "/opt/100%/vimbalaplink", {}},
                               AutostartSettings{"vimbalaPlink", "/opt/vimbalaplink", {"--at=50%"}}}) {
    // Called directly on the settings. A '%' in the path or in an argument is refused before
    // anything is written.
    auto written = xdg_enable_autostart(os_, settings);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find("holds \"%\", which an autostart entry cannot express"), std::string::npos)
        << written.error();
    EXPECT_FALSE(std::filesystem::exists(entry().parent_path() / "vimbalaPlink.desktop"));
  }
}

TEST_F(XdgAutostart, ClearsWhatAWriteCutShortLeftBeside) {
  // Temporary files are named ".<entry file name>.<number>.tmp". Every leftover of this entry is
  // cleared, whatever its number, while another entry's leftover is kept.
  const std::string ours = ".vimbalaPlink.desktop.4242.tmp";
  const std::string another = ".other.desktop.1.tmp";
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled ? "on" : "off");
    // As a crash between writing the temporary file and renaming it leaves them: empty or partly written.
    put(entry().parent_path() / ours, "");
    put(entry().parent_path() / ".vimbalaPlink.desktop.7.tmp", "[Desktop En");
    put(entry().parent_path() / another, "[Desktop Entry]\n");
    // Runs both ways, since clearing leftovers must happen whether switching on or off.
    ASSERT_TRUE(set({{"enabled", enabled}}).ok());
    EXPECT_EQ(get_autostart(app_).value(), enabled);
    std::vector<std::string> expected{another};
    if (enabled) expected.push_back("vimbalaPlink.desktop");
    EXPECT_EQ(names_beside(entry()), expected);
  }
}
#endif

}  // namespace
}  // namespace plink
