// Starts a private Xvfb display with openbox (full screen needs a window manager), then runs the tests.
#include "tests/integration/gtk/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// Last: the X11 headers define macros that clash with the names above.
#include <gdk/gdkx.h>

namespace plink::gtk_test {
namespace {

std::unique_ptr<Shell> the_shell;

pid_t spawn(const std::vector<std::string>& argv, int keep_fd = -1) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Helpers die with the test process, also when a death test's child exits at once.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  (void)keep_fd;
  execvp(args[0], args.data());
  _exit(127);
}

// Answers the display name Xvfb chose, or empty.
std::string start_xvfb(pid_t& pid) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, fds[1]);
  close(fds[1]);
  std::string number;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

bool window_manager_ready() {
  return gdk_x11_screen_supports_net_wm_hint(gdk_screen_get_default(),
                                             gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN"));
}

}  // namespace

Shell& shell() { return *the_shell; }
gtk::GtkShell& gtk_shell() { return static_cast<gtk::GtkShell&>(*the_shell); }

}  // namespace plink::gtk_test

int main(int argc, char** argv) {
  using namespace plink::gtk_test;
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");

  // A death test's child re-runs main and reuses its parent's display and folders.
  pid_t xvfb = 0;
  pid_t openbox = 0;
  std::filesystem::path home;
  if (!std::getenv("PLINK_GTK_TEST_OWNER")) {
    std::string display = start_xvfb(xvfb);
    if (display.empty()) {
      std::fprintf(stderr, "could not start Xvfb\n");
      return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    openbox = spawn({"openbox", "--sm-disable"});
    char pattern[] = "/tmp/plink-gtk-test-XXXXXX";
    home = mkdtemp(pattern);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    // GLib caches these on first use: set them before the shell exists, so no test writes the user's own.
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("HOME", (home / "home").c_str(), 1);
    setenv("PLINK_GTK_TEST_OWNER", "1", 1);
  }
  setenv("NO_AT_BRIDGE", "1", 1);
  // Without a session bus the tray falls back to the status icon; never autolaunch one.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);

  the_shell = plink::make_gtk_shell();
  the_shell->open_display();
  if (!wait_until(window_manager_ready, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the window manager did not come up\n");
  }
  int result = RUN_ALL_TESTS();
  if (openbox > 0) kill(openbox, SIGTERM);
  if (xvfb > 0) kill(xvfb, SIGTERM);
  if (!home.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
  // The shell and its web processes go with the process.
  std::_Exit(result);
}
