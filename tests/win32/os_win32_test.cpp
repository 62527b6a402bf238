#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/contracts/app.h"
#include "host/backends/fake/fake_shell.h"
#include "host/backends/win32/win32_os.h"
#include "host/shell/run_log.h"
#include "host/shell/run_state.h"
#include "tests/win32/recorded_start.h"

namespace plink {
namespace {

namespace fs = std::filesystem;
constexpr char kTestKey[] = "Software\\vimbalaPlink-tests";

class Win32OsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Os> os_ = make_win32_os();
};

TEST_F(Win32OsTest, RegistryRoundTripAndErrors) {
  auto key = os_->create_registry_key(RegistryRoot::kCurrentUser, kTestKey,
                                      registry_access::kRead | registry_access::kSetValue);
  ASSERT_TRUE(key.ok()) << os_error_text(key.failure());
  ASSERT_TRUE(os_->set_registry_value(*key, "text", registry_string_value("版本 1.2")).ok());
  RegistryValue binary{registry_type::kBinary, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  ASSERT_TRUE(os_->set_registry_value(*key, "bytes", binary).ok());

  auto text = read_registry_string(*os_, *key, "text");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "版本 1.2");
  auto bytes = os_->query_registry_value(*key, "bytes");
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->type, registry_type::kBinary);
  EXPECT_EQ(bytes->data, binary.data);
  // A binary value is no text value.
  auto wrong = read_registry_string(*os_, *key, "bytes");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.failure().code, hresult::kInvalidData);

  ASSERT_TRUE(os_->delete_registry_value(*key, "text").ok());
  auto missing = os_->query_registry_value(*key, "text");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().code, hresult::kFileNotFound);
  EXPECT_NE(os_error_text(missing.failure()).find(" (os error -2147024894)"), std::string::npos);
  EXPECT_EQ(os_->delete_registry_value(*key, "text").failure().code, hresult::kFileNotFound);
  os_->close_registry_key(*key);

  auto absent = os_->open_registry_key(RegistryRoot::kCurrentUser, "Software\\vimbalaPlink-tests\\nope",
                                       registry_access::kRead);
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.failure().code, hresult::kFileNotFound);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\vimbalaPlink-tests");
}

TEST_F(Win32OsTest, RunLogLandsInTheRealLocalAppDataFolder) {
  auto local = os_->known_folder(KnownFolder::kLocalAppData);
  ASSERT_TRUE(local.ok());
  ASSERT_TRUE(local->is_absolute());
  ASSERT_TRUE(os_->known_folder(KnownFolder::kRoamingAppData).ok());
  fs::path log = *local / "com.tavrin.pc" / "logs" / "launcher.log";
  std::error_code ignored;
  fs::remove(log, ignored);

  FakeShell shell;
  App app(shell, *os_);
  app.states.place(std::make_unique<Metrics>());
  log_line(app, "设置窗口创建失败: test");
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("ms] 设置窗口创建失败: test\n"), std::string::npos);
  EXPECT_EQ(text.str().find('\r'), std::string::npos);
}

// The pattern written by make_test_icon.py, as RGBA.
std::array<std::uint8_t, 4> icon_pixel(std::uint32_t x, std::uint32_t y) {
  return {128, static_cast<std::uint8_t>(y * 8), static_cast<std::uint8_t>(x * 8),
          static_cast<std::uint8_t>((x + y) % 2 ? 255 : 96)};
}

TEST_F(Win32OsTest, IconDecodedFromTheExecutablesOwnResource) {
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
  std::string params = "/P /UPDATE /R /ARGS \"a b/c\"";
  std::string line = testing::command_line_seen(*os_, params);
  EXPECT_NE(line.find(params), std::string::npos) << line;

  EXPECT_LE(os_->shell_execute((testing::own_folder() / "no-such-installer.exe").string(), ""), 32);
}

TEST_F(Win32OsTest, SecondInstanceHandsOverThroughTheNamedWindow) {
  if (std::getenv("PLINK_HANDOVER_CHILD")) GTEST_SKIP() << "child run";
  std::vector<std::string> got_args;
  std::string got_cwd;
  bool called = false;
  // A name of this run's own, so that no window left by another process can answer.
  std::string id = "com.tavrin.pc.test-" + std::to_string(GetCurrentProcessId());
  SetEnvironmentVariableW(L"PLINK_HANDOVER_ID", widen(id).c_str());
  ASSERT_EQ(os_->acquire_single_instance(id, [&](std::vector<std::string> args, std::string cwd) {
    called = true;
    got_args = std::move(args);
    got_cwd = std::move(cwd);
  }), InstanceRole::kFirst);

  // A later instance: this test binary again, in child mode, with arguments of its own.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=HandoverChild.* \"x|y\"";
  SetEnvironmentVariableW(L"PLINK_HANDOVER_CHILD", L"1");
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  SetEnvironmentVariableW(L"PLINK_HANDOVER_CHILD", nullptr);
  DWORD exit_code = 259;
  for (int i = 0; i < 600 && exit_code == 259; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (WaitForSingleObject(pi.hProcess, 50) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &exit_code);
  }
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(exit_code, 0u);
  ASSERT_TRUE(called);
  EXPECT_FALSE(got_cwd.empty());
  ASSERT_GE(got_args.size(), 3u);
  EXPECT_EQ(got_args[1], "--gtest_filter=HandoverChild.*");
  // An argument holding the separator arrives split: the hand-over text has no escaping.
  EXPECT_EQ(got_args[2], "x");
  EXPECT_EQ(got_args[3], "y");
}

TEST(HandoverChild, HandsOverAndEnds) {
  if (!std::getenv("PLINK_HANDOVER_CHILD")) GTEST_SKIP() << "runs only as the later instance";
  auto os = make_win32_os();
  const char* id = std::getenv("PLINK_HANDOVER_ID");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(os->acquire_single_instance(id, [](std::vector<std::string>, std::string) {}),
            InstanceRole::kHandedOver);
}

}  // namespace
}  // namespace plink
