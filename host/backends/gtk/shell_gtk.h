// The GTK shell's records and internals, shared by its files. Everything but the task queue is main-thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/contracts/app.h"

namespace plink::gtk {

struct WindowRecord {
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  bool close_prevented = false;
  PhysicalSize last_size;
  double last_scale = 0;
  int last_x = -1;
  int last_y = -1;
  bool fullscreen_requested = false;  // the program, not a page, put the window in full screen
};

// The main frame's current load as the navigation handler saw it: each target is put to it once.
struct MainFrameLoad {
  std::string judged;    // the last target put to the handler in this load
  bool refused = false;  // and its answer was no
  std::string redirect;  // the latest redirect target the engine announced in this load
};

struct ViewRecord {
  std::string label;
  std::string window;
  GtkWidget* widget = nullptr;  // the WebKitWebView
  WebKitUserContentManager* content = nullptr;
  ViewOptions options;
  LogicalPosition position;
  LogicalSize size;
  bool fills_window = false;  // the one view of a create_webview_window window
  MainFrameLoad load;
  bool element_fullscreen = false;  // an element of the page is in document full screen
};

struct MenuItemRecord {
  std::string id;
  GtkWidget* widget = nullptr;
  MenuHandle menu = 0;
};

struct TrayRecord {
  TrayOptions options;
  GtkWidget* menu = nullptr;
  GtkStatusIcon* status_icon = nullptr;
  struct _AppIndicator* indicator = nullptr;
};

class GtkShell : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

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

  void attach(App& app) { app_ = &app; }
  App* app() const { return app_; }

  // Main thread: the records, or null.
  WindowRecord* find_window(std::string_view label);
  ViewRecord* find_view(std::string_view label);
  ViewRecord* view_of_widget(GtkWidget* widget);

  // Runs `f` on the main thread and answers its result; none when the event loop is gone.
  template <class F>
  auto on_main(F f) -> std::optional<decltype(f())> {
    if (is_main_thread()) return f();
    using R = decltype(f());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (!post_to_main([promise, f = std::move(f)]() mutable { promise->set_value(f()); })) return std::nullopt;
    return future.get();
  }
  // A request: carried out now on the main thread, else queued (ok once queued).
  Status request(std::function<Status()> f);

  void emit_window_event(const std::string& window, const WindowEvent& event);

  // Internals, reached by the backend's signal handlers.
  // window_gtk.cpp
  Status build_window(const WindowOptions& options);
  void forget_window(GtkWidget* window);
  // view_gtk.cpp
  Status build_view(const std::string& window, const ViewOptions& options, bool fills_window);
  WebKitWebContext* web_context();
  // A live view of the local pages alone, whose web process the next such view shares; or null.
  GtkWidget* local_pages_widget();
  // navigation_gtk.cpp
  void add_navigation(ViewRecord& view);
  void add_navigation_rules(ViewRecord& view);
  // Whether the view's rule list is still being compiled.
  bool awaiting_rules(const std::string& label) const;
  // bridge_gtk.cpp
  void add_bridge(ViewRecord& view);
  // local_scheme_gtk.cpp
  void register_local_scheme(WebKitWebContext* context);
  // downloads_gtk.cpp
  void add_downloads(WebKitWebContext* context);
  // shell_gtk.cpp
  void drain();
  void schedule_drain_locked();
  void destroy_all_windows();

  App* app_ = nullptr;
  std::thread::id main_thread_;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool loop_gone_ = false;

  GMainLoop* loop_ = nullptr;
  std::atomic<int> exit_code_{0};
  bool cleaned_up_ = false;

  WebKitWebContext* context_ = nullptr;
  // The compiled rule list of the views' main-frame sites, and the views waiting for it (navigation_gtk.cpp).
  std::map<std::string, WebKitUserContentFilter*> navigation_rules_;             // by their source
  std::map<std::string, std::vector<std::string>> views_awaiting_rules_;         // source -> view labels
  std::string rules_temporary_folder_;  // where the lists went when the cache folder could not hold them
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<ViewRecord>, std::less<>> views_;
  std::map<MenuItemHandle, std::unique_ptr<MenuItemRecord>> items_;
  std::map<MenuHandle, GtkWidget*> menus_;
  std::vector<std::unique_ptr<TrayRecord>> trays_;
  std::uint64_t next_handle_ = 1;

};

// Error texts of the shell, shared by its files.
Error window_not_found(std::string_view label);
Error view_not_found(std::string_view label);

// view_gtk.cpp: the page URL of a local page name.
std::string local_page_url(std::string_view page);

// The shell behind a signal's user data, for the handlers that are given it.
inline GtkShell* shell_of(gpointer data) { return static_cast<GtkShell*>(data); }

}  // namespace plink::gtk
