// The installer command lines as ShellExecuteW hands them to a real Windows program (under Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/backends/win32/win32_os.h"
#include "host/services/update_install.h"
#include "tests/win32/recorded_start.h"

namespace plink {
namespace {

namespace fs = std::filesystem;

using testing::command_line_seen;
using testing::own_folder;

// Suffix test; the size check keeps compare from being given a start position before the beginning
// of the text.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// command_line_seen starts a real program with the parameters and returns the command line it
// received; only the tail is compared because the head holds the program path. An argument with a
// space is quoted, and each inner quote and the trailing backslash before the closing quote get a
// backslash of their own.
TEST(InstallerStart, NsisParametersArriveExactly) {
  auto os = make_win32_os();
  Updater updater;
  fs::path installer = "C:\\Temp\\vimbalaPlink-0.2.1-updater-x\\vimbalaPlink-0.2.1-installer.exe";
  auto plain = installer_command(PayloadKind::kNsis, installer, updater, std::nullopt);
  EXPECT_EQ(plain.parameters, "/P /UPDATE /R /ARGS");
  EXPECT_TRUE(ends_with(command_line_seen(*os, plain.parameters), " /P /UPDATE /R /ARGS"));

  updater.args = {"a b/c", "say \"hi\"\\"};
  auto with_args = installer_command(PayloadKind::kNsis, installer, updater, std::nullopt);
  std::string seen = command_line_seen(*os, with_args.parameters);
  EXPECT_TRUE(ends_with(seen, " /ARGS \"a b/c\" \"say \\\"hi\\\"\\\\\"")) << seen;
}

TEST(InstallerStart, MsiGoesToTheSystemMsiexecWithItsParameters) {
  auto os = make_win32_os();
  wchar_t root[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"SYSTEMROOT", root, MAX_PATH), 0u);
  Updater updater;
  fs::path msi = "C:\\Temp\\vimbalaPlink-0.2.1-updater-x\\vimbalaPlink-0.2.1-installer.msi";
  // The program is msiexec under System32 of the system root passed in, read here from SYSTEMROOT,
  // and it must exist on disk.
  auto command = installer_command(PayloadKind::kMsi, msi, updater, narrow(root));
  EXPECT_EQ(command.program, narrow(root) + "\\System32\\msiexec.exe");
  EXPECT_TRUE(fs::exists(widen(command.program)));
  EXPECT_TRUE(ends_with(command.parameters, "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""));
  // The same parameters given to a stand-in arrive unchanged.
  std::string seen = command_line_seen(*os, command.parameters);
  EXPECT_TRUE(ends_with(seen, " " + command.parameters)) << seen;
}

// Starting a missing file returns 32 or less, the failure range of ShellExecuteW. Code 2 maps to
// the system message, 31 to a fixed text of its own, and the actual failure code to some non-empty
// text.
TEST(InstallerStart, ResultCodesOfAFailedStartHaveTheirTexts) {
  auto os = make_win32_os();
  std::intptr_t rc = os->shell_execute((own_folder() / "no-such-installer.exe").string(), "/P");
  ASSERT_LE(rc, 32);
  EXPECT_EQ(shell_execute_failure(*os, 2), win32_message(2));
  EXPECT_EQ(shell_execute_failure(*os, 31), "no application is associated with the installer");
  EXPECT_FALSE(shell_execute_failure(*os, rc).empty());
}

}  // namespace
}  // namespace plink
