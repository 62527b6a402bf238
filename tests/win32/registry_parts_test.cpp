// The registry algorithms against the real Windows registry (under Wine).
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "host/backends/fake/fake_shell.h"
#include "host/backends/win32/win32_os.h"
#include "host/contracts/app.h"
#include "host/services/autostart.h"
#include "host/services/diagnostics.h"
#include "host/shell/run_state.h"
#include "host/shell/user_agent.h"

namespace plink {
namespace {

constexpr wchar_t kRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApproval[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// Name of the test's Run and approval values. They are removed under both roots before and after
// each test.
constexpr wchar_t kName[] = L"vimbalaPlink-wine-test";

// Sets the DACL of a key from an SDDL text; true on success.
bool set_key_dacl(HKEY root, const wchar_t* path, const wchar_t* sddl) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, WRITE_DAC | READ_CONTROL, &key) != ERROR_SUCCESS) return false;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The descriptor built from the SDDL text is freed with LocalFree whether or not setting it
  // succeeded.
  bool ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr) &&
            RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
  if (sd) LocalFree(sd);
  RegCloseKey(key);
  return ok;
}

void delete_value(HKEY root, const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
}

// Two-call query: the first call gets type and size, the second fills a buffer of that size.
// Returns nullopt when the key or the value is missing.
std::optional<std::pair<DWORD, std::vector<BYTE>>> value_of(HKEY root, const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::pair<DWORD, std::vector<BYTE>>> out;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> data(size);
    RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    out = std::make_pair(type, data);
  }
  RegCloseKey(key);
  return out;
}

class RegistryPartsTest : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override {
    // Gives everyone full access to the machine Run key again, since the denial test leaves it
    // read-only.
    set_key_dacl(HKEY_LOCAL_MACHINE, kRun, L"D:(A;OICI;KA;;;WD)");
    clean();
  }
  static void clean() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      delete_value(root, kRun, kName);
      delete_value(root, kApproval, kName);
    }
  }

  std::unique_ptr<Os> os_ = make_win32_os();
  // Autostart name, executable path and an empty third field.
  AutostartSettings settings_{narrow(kName), "C:\\Program Files\\vimbalaPlink\\vimbalaplink.exe", {}};
};

TEST_F(RegistryPartsTest, DeniedMachineRootFallsBackToTheUserRoot) {
  HKEY approval = nullptr;
  // Creates the user approval key, where the approval value is later expected.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kApproval, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &approval, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(approval);
  // Everyone may only read the machine Run key, so writing there fails and enabling must fall back
  // to the current-user root.
  ASSERT_TRUE(set_key_dacl(HKEY_LOCAL_MACHINE, kRun, L"D:(A;OICI;KR;;;WD)"));

  ASSERT_TRUE(registry_enable_autostart(*os_, settings_).ok());
  EXPECT_FALSE(value_of(HKEY_LOCAL_MACHINE, kRun, kName).has_value());
  auto run = value_of(HKEY_CURRENT_USER, kRun, kName);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->first, static_cast<DWORD>(REG_SZ));
  std::wstring text(reinterpret_cast<const wchar_t*>(run->second.data()), run->second.size() / 2);
  // The stored text is the quoted path followed by a space. The byte size includes the terminating
  // null, hence the appended '\0'.
  EXPECT_EQ(text, std::wstring(L"\"C:\\Program Files\\vimbalaPlink\\vimbalaplink.exe\" ") + L'\0');
  auto approved = value_of(HKEY_CURRENT_USER, kApproval, kName);
  ASSERT_TRUE(approved.has_value());
  EXPECT_EQ(approved->first, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(approved->second, (std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  auto enabled = registry_autostart_enabled(*os_, settings_);
  ASSERT_TRUE(enabled.ok());
  EXPECT_TRUE(*enabled);

  // Disabling removes the user Run value, after which the enabled check reads false.
  ASSERT_TRUE(registry_disable_autostart(*os_, settings_).ok());
  EXPECT_FALSE(value_of(HKEY_CURRENT_USER, kRun, kName).has_value());
  enabled = registry_autostart_enabled(*os_, settings_);
  ASSERT_TRUE(enabled.ok());
  EXPECT_FALSE(*enabled);
}

TEST_F(RegistryPartsTest, RunValueOfAnotherTypeFailsWithInvalidData) {
  HKEY run = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &run), ERROR_SUCCESS);
  DWORD number = 7;
  // A REG_DWORD under the Run value name. The enabled check must fail instead of reading it as
  // text, and its error carries the numeric code.
  RegSetValueExW(run, kName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(run);
  auto enabled = registry_autostart_enabled(*os_, settings_);
  ASSERT_FALSE(enabled.ok());
  EXPECT_NE(enabled.error().find("(os error -2147024883)"), std::string::npos) << enabled.error();
}

TEST_F(RegistryPartsTest, UserAgentFollowsTheRuntimeRegisteredForTheUser) {
  const wchar_t* client = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, client, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t pv[] = L"121.0.2277.83";
  // sizeof pv counts the terminating null in bytes, as REG_SZ expects.
  RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(pv), sizeof pv);
  RegCloseKey(key);

  EXPECT_EQ(read_webview2_version(*os_), "121.0.2277.83");
  std::string ua = build_user_agent(*os_);
  EXPECT_NE(ua.find("Chrome/121.0.0.0 Safari/537.36 Edg/121.0.0.0 VimbPC/1.0.0"), std::string::npos) << ua;
  RegDeleteKeyW(HKEY_CURRENT_USER, client);
  // Once the client key is gone, the version reader returns this fixed text instead of failing.
  EXPECT_EQ(read_webview2_version(*os_), "未检测到 WebView2 运行时");
}

TEST_F(RegistryPartsTest, DiagnosticsReadTheWindowsVersionKey) {
  // Reads one value of the machine version key as wide text; returns an empty string when the
  // value is missing.
  auto read = [](const wchar_t* name) {
    auto v = value_of(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", name);
    if (!v) return std::string();
    return narrow(std::wstring(reinterpret_cast<const wchar_t*>(v->second.data())));
  };
  FakeShell shell;
  App app(shell, *os_);
  app.states.place(std::make_unique<Metrics>());
  auto report = diagnostics_report(app);
  EXPECT_EQ(report["os_name"], read(L"ProductName"));
  EXPECT_FALSE(report["os_name"].get<std::string>().empty());
  // The build field is built as "build (display version)".
  EXPECT_EQ(report["os_build"], read(L"CurrentBuildNumber") + " (" + read(L"DisplayVersion") + ")");
}

}  // namespace
}  // namespace plink
