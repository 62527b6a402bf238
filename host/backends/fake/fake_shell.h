// A recording shell for unit tests: in-memory windows, views and tray, and an ordered log of every call.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/contracts/shell.h"

namespace plink {

// Thrown by FakeShell::run_event_loop once the set-up step has run, so tests can return from `run`.
struct FakeLoopStarted {
  int setup_failed = 0;
};

class FakeShell : public Shell {
 public:
  struct Window {
    WindowOptions options;
    PhysicalSize inner{1280, 800};
    double scale = 1.0;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    bool fullscreen = false;
    bool close_prevented = false;
  };
  struct View {
    std::string window;
    ViewOptions options;
    LogicalPosition position;
    LogicalSize size;
    bool visible = true;
    std::vector<std::string> scripts;
    std::vector<std::string> navigations;
  };
  struct Tray {
    TrayOptions options;
    std::vector<MenuItemSpec> items;  // in menu order; separators have an empty id and text "-"
  };

  FakeShell();

  // Every call in order, e.g. "set_webview_position sidebar 0,0".
  std::vector<std::string> calls() const;
  void clear_calls();
  // Makes the named operation fail ("inner_size", "post_window_request fullscreen_on", "add_child_view content",
  // "create_menu_item tray_quit", ...): an exact match of the call's first words fails it.
  void fail(std::string operation, std::string text = "fake failure");
  // Runs the tasks posted with post_to_main, in order, on the calling thread.
  void drain_main_queue();
  // The thread that counts as the main thread (the constructing thread unless changed).
  void set_main_thread(std::thread::id id);

  std::optional<int> exit_code() const;
  Window* window(const std::string& label);
  View* view(const std::string& label);
  std::optional<Tray> tray() const;
  // Simulates the user closing a window (the shell's listener runs; the window closes unless prevented).
  void user_closes(App& app, const std::string& window);
  void remove_window(const std::string& label);

  void open_display() override;
  [[noreturn]] void run_event_loop(App& app) override;
  bool is_main_thread() override;
  Status post_to_main(std::function<void()> task) override;
  Status request_exit(int code) override;
  void run_pre_exit_cleanup() override;

  Status create_window(const WindowOptions& options) override;
  Status create_webview_window(const WindowOptions& window, const ViewOptions& view) override;
  bool has_window(std::string_view label) override;
  Result<PhysicalSize> inner_size(std::string_view window) override;
  Result<double> scale_factor(std::string_view window) override;
  Status post_window_request(std::string_view window, WindowRequest request) override;
  void prevent_window_close(std::string_view window) override;

  Status add_child_view(std::string_view window, const ViewOptions& options) override;
  bool has_webview(std::string_view label) override;
  std::optional<std::string> window_of_view(std::string_view view) override;
  std::vector<std::string> views_of_window(std::string_view window) override;
  Status show_webview(std::string_view view) override;
  Status hide_webview(std::string_view view) override;
  Status set_webview_position(std::string_view view, LogicalPosition position) override;
  Status set_webview_size(std::string_view view, LogicalSize size) override;
  Status focus_webview(std::string_view view) override;
  Status eval_script(std::string_view view, std::string_view script) override;
  Status navigate_webview(std::string_view view, std::string_view url) override;
  Status clear_webview_data(std::string_view view) override;
  Status deliver_event(std::string_view view, std::uint64_t listener, const nlohmann::json& event) override;

  Result<MenuItemHandle> create_menu_item(const MenuItemSpec& spec) override;
  Result<MenuHandle> build_menu(const std::vector<MenuEntry>& entries) override;
  Status create_tray_icon(const TrayOptions& options) override;

 private:
  // Logs the call and answers its failure, if one was set for it.
  std::optional<Error> record(const std::string& call);

  mutable std::recursive_mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  std::deque<std::function<void()>> main_queue_;
  std::thread::id main_thread_;
  std::optional<int> exit_code_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, View, std::less<>> views_;
  std::map<MenuItemHandle, MenuItemSpec> items_;
  std::map<MenuHandle, std::vector<MenuItemSpec>> menus_;
  std::optional<Tray> tray_;
  std::uint64_t next_handle_ = 1;
};

std::string to_string(WindowRequest request);

}  // namespace plink
