/*
 * Drives the Win32 backend from make_win32_os against the real system. It covers registry keys and
 * values with their failure codes and texts, known folders and the run log written into them, the
 * executable's icon resource, shell execution, and the single-instance hand-over between two
 * processes. Each TEST_F gets a fresh backend from the fixture. Tests that change per-user
 * registry values, environment variables or the thread locale set them back inside the test body.
 * The hand-over test starts this same binary as a child, which runs only the HandoverChild test
 * because of an environment variable it inherits.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/backends/fake/fake_shell.h"
#include "host/backends/win32/win32_os.h"
#include "host/contracts/app.h"
#include "host/services/log_tail.h"
#include "host/shell/run_log.h"
#include "host/shell/run_state.h"
#include "tests/support/temp_folder.h"
#include "tests/win32/recorded_start.h"

namespace plink {
namespace {

namespace fs = std::filesystem;
// Registry path under the current-user root. The first test creates it, opens a missing subkey of
// it, and deletes it at the end with RegDeleteKeyW.
constexpr char kTestKey[] = "Software\\vimbalaPlink-tests";

class Win32OsTest : public ::testing::Test {
 protected:
  // Built when the fixture is constructed, so every test starts with its own backend instance.
  std::unique_ptr<Os> os_ = make_win32_os();
};

TEST_F(Win32OsTest, RegistryRoundTripAndErrors) {
  // Only read and set-value rights are asked for; the set, query and delete-value calls below need
  // no more.
  auto key = os_->create_registry_key(RegistryRoot::kCurrentUser, kTestKey,
                                      registry_access::kRead | registry_access::kSetValue);
  ASSERT_TRUE(key.ok()) << os_error_text(key.failure());
  // Non-ASCII text checks that a string written through the backend reads back as the same bytes.
  ASSERT_TRUE(os_->set_registry_value(*key, "text", registry_string_value("版本 1.2")).ok());
  // A binary value stored on purpose, so that reading it as a string must fail further down.
  RegistryValue binary{registry_type::kBinary, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  ASSERT_TRUE(os_->set_registry_value(*key, "bytes", binary).ok());

  auto text = read_registry_string(*os_, *key, "text");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "版本 1.2");
  auto bytes = os_->query_registry_value(*key, "bytes");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->type, registry_type::kBinary);
  EXPECT_EQ(bytes->data, binary.data);
  // A binary value is no text value, and a lone surrogate no text: the failures carry the system's texts,
  // here in the thread's language where the system has one.
  const LCID locale = GetThreadLocale();
  // Switches the thread locale so that win32_message and the backend format their texts under the
  // same language; the old locale is restored after the two failing reads.
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT));
  auto wrong = read_registry_string(*os_, *key, "bytes");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.failure().code, hresult::kInvalidData);
  EXPECT_EQ(wrong.failure().text, win32_message(ERROR_INVALID_DATA));
  // String-typed data whose first UTF-16 unit is a lone high surrogate, 0xD800 in little-endian
  // order, followed by a terminator, so converting it to narrow text fails.
  ASSERT_TRUE(os_->set_registry_value(*key, "broken", RegistryValue{registry_type::kSz, {0x00, 0xD8, 0, 0}}).ok());
  auto broken = read_registry_string(*os_, *key, "broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.failure().code, hresult::kNoUnicodeTranslation);
  EXPECT_EQ(broken.failure().text, win32_message(ERROR_NO_UNICODE_TRANSLATION));
  SetThreadLocale(locale);

  ASSERT_TRUE(os_->delete_registry_value(*key, "text").ok());
  auto missing = os_->query_registry_value(*key, "text");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().code, hresult::kFileNotFound);
  // Only the parenthesised numeric suffix is matched, so the check holds whatever language the
  // system text is in.
  EXPECT_NE(os_error_text(missing.failure()).find(" (os error -2147024894)"), std::string::npos);
  // Deleting a value that is already gone reports the same file-not-found code as querying it.
  EXPECT_EQ(os_->delete_registry_value(*key, "text").failure().code, hresult::kFileNotFound);
  os_->close_registry_key(*key);

  auto absent = os_->open_registry_key(RegistryRoot::kCurrentUser, "Software\\vimbalaPlink-tests\\nope",
                                       registry_access::kRead);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.failure().code, hresult::kFileNotFound);
  // The key is closed above before it is deleted here; the result of the delete is not checked.
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\vimbalaPlink-tests");
}

TEST_F(Win32OsTest, RunLogLandsInTheRealLocalAppDataFolder) {
  // The local folder must be absolute; the roaming folder is only required to resolve.
  auto local = os_->known_folder(KnownFolder::kLocalAppData);
  ASSERT_TRUE(local.ok());
  ASSERT_TRUE(local->is_absolute());
  ASSERT_TRUE(os_->known_folder(KnownFolder::kRoamingAppData).ok());
  // Expected location of the run log under local app data. It is removed first so the search below
  // sees only this run's line.
  fs::path log = *local / "com.tavrin.pc" / "logs" / "launcher.log";
  std::error_code ignored;
  fs::remove(log, ignored);

  FakeShell shell;
  App app(shell, *os_);
  // log_line keeps the log path in the Metrics state, as the next test reads back, so Metrics is
  // placed before logging.
  app.states.place(std::make_unique<Metrics>());
  log_line(app, "设置窗口创建失败: test");
  // Read in binary so that a CRLF ending would survive and fail the '\r' check.
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Each line ends in 'ms] ' followed by the message and a single LF.
  EXPECT_NE(text.str().find("ms] 设置窗口创建失败: test\n"), std::string::npos);
  EXPECT_EQ(text.str().find('\r'), std::string::npos);
}

// The user's local application-data folder moved, as Windows keeps it, to a folder with Chinese
// characters and a space; the run log is written there and read back by the diagnostics.
TEST_F(Win32OsTest, RunLogInALocalAppDataFolderBeyondAscii) {
  // Per-user value from which the system resolves the local application-data folder. It is pointed
  // at a temporary folder for this test and restored before any assertion.
  const wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_READ | KEY_SET_VALUE, &key), ERROR_SUCCESS);
  wchar_t saved[MAX_PATH * 2];
  DWORD saved_size = sizeof saved;
  DWORD saved_type = 0;
  // saved_size goes in as the buffer size in bytes and comes back as the stored size, so the
  // restore writes the old value back with its own type and length.
  bool had = RegQueryValueExW(key, L"Local AppData", nullptr, &saved_type, reinterpret_cast<BYTE*>(saved),
                              &saved_size) == ERROR_SUCCESS;
  // Removed however the test ends: Wine reuses process ids, and a log left by a failed run would be appended to.
  plink::testing::TempFolder profile("张三 的资料-");
  // The subfolder name contains a space, in addition to the non-ASCII profile folder name.
  const fs::path local = profile.path() / L"AppData Local";
  fs::create_directories(local);
  const std::wstring value = local.wstring();
  // The size is given in bytes and includes the terminating null.
  ASSERT_EQ(RegSetValueExW(key, L"Local AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);

  // Queried while the redirect is in place; the result is only asserted after the value is
  // restored.
  auto found = os_->known_folder(KnownFolder::kLocalAppData);
  FakeShell shell;
  App app(shell, *os_);
  app.states.place(std::make_unique<Metrics>());
  // Two lines, to check that the second is appended after the first in the same file.
  log_line(app, "站点预检失败: 一");
  log_line(app, "站点预检失败: 二");
  std::optional<fs::path> log_path;
  {
    // log_path is guarded by log_path_mutex, so it is copied out under the lock.
    Metrics& metrics = get_state<Metrics>(app);
    std::lock_guard lock(metrics.log_path_mutex);
    log_path = metrics.log_path;
  }

  // Restored before any ASSERT, because a failing ASSERT returns from the test and would leave the
  // user's folder redirected.
  if (had) {
    RegSetValueExW(key, L"Local AppData", 0, saved_type, reinterpret_cast<const BYTE*>(saved), saved_size);
  } else {
    RegDeleteValueW(key, L"Local AppData");
  }
  RegCloseKey(key);

  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, local);
  ASSERT_TRUE(log_path.has_value());
  EXPECT_EQ(*log_path, local / "com.tavrin.pc" / "logs" / "launcher.log");
  // The folder is new, so the tail of up to 30 lines holds exactly the two lines written above.
  auto tail = read_log_tail(*log_path, 30);
  ASSERT_EQ(tail.size(), 2u);
  EXPECT_NE(tail[0].find("ms] 站点预检失败: 一"), std::string::npos) << tail[0];
  EXPECT_NE(tail[1].find("ms] 站点预检失败: 二"), std::string::npos) << tail[1];
}

// The pattern written by make_test_icon.py, as RGBA.
std::array<std::uint8_t, 4> icon_pixel(std::uint32_t x, std::uint32_t y) {
  // Example: pixel (3, 1) gives {128, 8, 24, 96} because 3+1 is even, and pixel (3, 2) gives alpha
  // 255 because 5 is odd. For coordinates below 32, values up to 248 fit in a byte.
  return {128, static_cast<std::uint8_t>(y * 8), static_cast<std::uint8_t>(x * 8),
          static_cast<std::uint8_t>((x + y) % 2 ? 255 : 96)};
}

TEST_F(Win32OsTest, IconDecodedFromTheExecutablesOwnResource) {
  // The pixels are compared in row-major RGBA order. Pixel (x, y) starts at byte (y*32 + x)*4, so
  // pixel (1, 1) starts at byte 132.
  auto icon = os_->load_icon_resource(32, 32);
  ASSERT_TRUE(icon.has_value());
  ASSERT_EQ(icon->width, 32u);
  ASSERT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      auto want = icon_pixel(x, y);
      const std::uint8_t* got = &icon->rgba[(y * 32 + x) * 4];
      ASSERT_EQ((std::array<std::uint8_t, 4>{got[0], got[1], got[2], got[3]}), want) << "at " << x << "," << y;
    }
  }
}

TEST_F(Win32OsTest, ShellExecutePassesParametersExactly) {
  // A quoted argument with a space and a slash. command_line_seen starts the recording program and
  // polls its output file, and the recorded line must contain these parameters verbatim.
  std::string params = "/P /UPDATE /R /ARGS \"a b/c\"";
  std::string line = testing::command_line_seen(*os_, params);
  EXPECT_NE(line.find(params), std::string::npos) << line;

  // A return value of 32 or less signals failure, as it must here for a file that does not exist.
  EXPECT_LE(os_->shell_execute((testing::own_folder() / "no-such-installer.exe").string(), ""), 32);
}

TEST_F(Win32OsTest, SecondInstanceHandsOverThroughTheNamedWindow) {
  // Guard so that a child run never reaches this test and starts a child of its own.
  if (std::getenv("PLINK_HANDOVER_CHILD")) GTEST_SKIP() << "child run";
  std::vector<std::string> got_args;
  std::string got_cwd;
  bool called = false;
  // A name of this run's own, so that no window left by another process can answer.
  std::string id = "com.tavrin.pc.test-" + std::to_string(GetCurrentProcessId());
  SetEnvironmentVariableW(L"PLINK_HANDOVER_ID", widen(id).c_str());
  // This process must become the first holder of the id. The callback receives the arguments and
  // working folder that a later instance hands over.
  ASSERT_EQ(os_->acquire_single_instance(id, [&](std::vector<std::string> args, std::string cwd) {
    called = true;
    got_args = std::move(args);
    got_cwd = std::move(cwd);
  }), InstanceRole::kFirst);

  // A later instance: this test binary again, in child mode, with arguments of its own.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // Child command line: its own path, a filter selecting only the child test, and the single
  // quoted argument x|y.
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=HandoverChild.* \"x|y\"";
  // Set only around process creation: the child inherits it, and clearing it afterwards keeps the
  // remaining tests in this process from skipping.
  SetEnvironmentVariableW(L"PLINK_HANDOVER_CHILD", L"1");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableW(L"PLINK_HANDOVER_CHILD", nullptr);
  DWORD exit_code = 259;
  // Up to 600 rounds of 50 ms, about 30 s. Messages are dispatched every round because the
  // hand-over arrives at a window owned by this thread. The loop ends once GetExitCodeProcess has
  // replaced the initial value.
  for (int i = 0; i < 600 && exit_code == 259; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &exit_code);
  }
  // One more drain after the child ends, in case the hand-over message is still queued.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(exit_code, 0u);
  ASSERT_TRUE(called);
  EXPECT_FALSE(got_cwd.empty());
  // An argument holding the separator arrives split: the hand-over text has no escaping.
  ASSERT_EQ(got_args.size(), 4u) << ::testing::PrintToString(got_args);
  EXPECT_EQ(got_args[1], "--gtest_filter=HandoverChild.*");
  EXPECT_EQ(got_args[2], "x");
  EXPECT_EQ(got_args[3], "y");
}

TEST(HandoverChild, HandsOverAndEnds) {
  // Skips unless it is the child. It then claims the parent's id, which must hand over to the
  // first instance instead of making this process the first.
  if (!std::getenv("PLINK_HANDOVER_CHILD")) GTEST_SKIP() << "runs only as the later instance";
  auto os = make_win32_os();
  const char* id = std::getenv("PLINK_HANDOVER_ID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(os->acquire_single_instance(id, [](std::vector<std::string>, std::string) {}),
            InstanceRole::kHandedOver);
}

}  // namespace
}  // namespace plink
