// The shell contract: event loop, windows, child views, tray, command bridge and events.
//
// Threads: every request below may be made from any thread. Made on the main thread it is carried
// out at once; made elsewhere it is queued to the event loop in FIFO order and answers ok once queued,
// except the queries (has_*, inner_size, scale_factor, ...), which answer from the main thread, and
// create_webview_window, which blocks its caller until the window exists.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/contracts/icon_image.h"
#include "host/lib/result.h"

namespace plink {

struct App;

struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

struct WindowOptions {
  std::string label;
  std::string title;
  std::optional<IconImage> icon;  // none: the shell's default window icon
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool centered = true;  // on the primary monitor
  // What the window shows where no view lies, from its first frame on; none: the shell's default.
  std::optional<Rgb> background = std::nullopt;
};

enum class PageLoadEvent { kStarted, kFinished };

// What a view will show. A view of the local pages alone costs the least the engine allows: no accelerated
// compositing, no page cache, and one web process shared with the other local-page views.
enum class ViewPages { kAny, kLocalOnly };

// Main-frame pages of one host: https only, or http and https alike; the host alone, or with its subdomains.
// Its private paths are host actions, never pages: no frame loads them, and only the main frame's reach on_navigation.
struct MainFrameSite {
  std::string host;
  bool https_only = true;
  bool subdomains = false;
  std::vector<std::string> private_paths;  // exact serialised paths
};

struct ViewOptions {
  std::string label;
  std::string page;  // a page of the local origin, e.g. "index.html"
  LogicalPosition position;
  LogicalSize size;
  std::optional<std::string> user_agent;  // none: the engine's default
  bool zoom_control = false;              // zoom by keyboard and mouse wheel
  std::optional<std::string> init_script; // each new document of the main frame, before its own scripts
  ViewPages pages = ViewPages::kAny;
  // What the view shows before its page paints and where the page paints nothing; none: the engine's default.
  std::optional<Rgb> background = std::nullopt;
  // Main-frame navigations; answering false cancels. Absent: every navigation proceeds.
  std::function<bool(std::string_view url)> on_navigation;
  // The web pages on_navigation lets load in the main frame. With on_navigation set, the shell may judge every
  // other http(s) main-frame target before its request leaves; on_navigation still has the last word.
  std::vector<MainFrameSite> main_frame_sites;
  // Requests of the page to open a window; no window is ever created. Absent: refused silently.
  std::function<void(std::string_view url)> on_new_window;
  std::function<void(std::string_view view, PageLoadEvent event)> on_page_load;
};

enum class WindowRequest { kShow, kHide, kUnminimize, kSetFocus, kFullscreenOn, kFullscreenOff };

enum class WindowEventKind { kCloseRequested, kResized, kScaleFactorChanged, kMoved, kFocusChanged, kDestroyed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::kMoved;
  PhysicalSize size;        // kResized, kScaleFactorChanged
  double scale_factor = 1;  // kScaleFactorChanged
};

// Tray.
enum class MouseButton { kLeft, kRight, kMiddle };
enum class TrayEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class ButtonState { kDown, kUp };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::kClick;
  MouseButton button = MouseButton::kLeft;
  ButtonState state = ButtonState::kUp;  // kClick only
};

struct MenuItemSpec {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;
};

using MenuItemHandle = std::uint64_t;
using MenuHandle = std::uint64_t;

// A menu under construction: items already created, separators added in place.
struct MenuEntry {
  bool separator = false;
  MenuItemHandle item = 0;
};

struct TrayOptions {
  std::string id;
  std::string tooltip;
  std::optional<IconImage> icon;
  MenuHandle menu = 0;
  bool menu_on_left_click = true;
  std::function<void(std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent& event)> on_icon_event;
};

// One call of a page through the bridge.
using CommandPayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;
using CommandAnswer = std::function<void(Result<nlohmann::ordered_json>)>;

struct CommandCall {
  std::string name;
  CommandPayload payload = nlohmann::json::object();
  std::string view_label;
  std::string window_label;
  bool local_origin = false;  // the calling document belongs to the local origin
  std::string origin;         // the calling document's origin, as the backend determined it
  CommandAnswer answer;       // one-shot; may be called from any thread
};

struct Shell {
  virtual ~Shell() = default;

  // Connects to the display; a machine without one is a fatal stop. Start-up calls it once, after the
  // single-instance guard, so that a later instance hands over whether or not it could open one.
  virtual void open_display() = 0;
  // Event loop. run_event_loop runs app.setup on its first turn and never returns.
  [[noreturn]] virtual void run_event_loop(App& app) = 0;
  virtual bool is_main_thread() = 0;
  // FIFO; fails only when the event loop is gone.
  virtual Status post_to_main(std::function<void()> task) = 0;
  // Posts an exit request with the code; fails when it cannot be posted.
  virtual Status request_exit(int code) = 0;
  // The shell's clean-up before an exit (also before an installer start).
  virtual void run_pre_exit_cleanup() = 0;

  // Windows.
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual Status create_webview_window(const WindowOptions& window, const ViewOptions& view) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<PhysicalSize> inner_size(std::string_view window) = 0;
  virtual Result<double> scale_factor(std::string_view window) = 0;
  virtual Status post_window_request(std::string_view window, WindowRequest request) = 0;
  // Inside the window-event listener, for kCloseRequested: the window stays open.
  virtual void prevent_window_close(std::string_view window) = 0;

  // Views.
  virtual Status add_child_view(std::string_view window, const ViewOptions& options) = 0;
  virtual bool has_webview(std::string_view label) = 0;
  virtual std::optional<std::string> window_of_view(std::string_view view) = 0;
  virtual std::vector<std::string> views_of_window(std::string_view window) = 0;
  virtual Status show_webview(std::string_view view) = 0;
  virtual Status hide_webview(std::string_view view) = 0;
  virtual Status set_webview_position(std::string_view view, LogicalPosition position) = 0;
  virtual Status set_webview_size(std::string_view view, LogicalSize size) = 0;
  virtual Status focus_webview(std::string_view view) = 0;
  virtual Status eval_script(std::string_view view, std::string_view script) = 0;
  virtual Status navigate_webview(std::string_view view, std::string_view url) = 0;
  // Clears all website data of the views' shared data store; fails only when it cannot be delivered.
  virtual Status clear_webview_data(std::string_view view) = 0;
  // Calls the page bridge's event delivery for one listener of a view's page.
  virtual Status deliver_event(std::string_view view, std::uint64_t listener, const nlohmann::json& event) = 0;

  // Tray.
  virtual Result<MenuItemHandle> create_menu_item(const MenuItemSpec& spec) = 0;
  virtual Result<MenuHandle> build_menu(const std::vector<MenuEntry>& entries) = 0;
  virtual Status create_tray_icon(const TrayOptions& options) = 0;
};

}  // namespace plink
