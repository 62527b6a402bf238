/*
 * Implements the recording test shell. Each Shell operation first logs a text line through record,
 * which also returns any failure set with fail whose key matches that line. Only after that does
 * the operation change the in-memory windows, views, menus or tray. All state sits behind one
 * recursive mutex. Posted tasks wait in a queue until a test calls drain_main_queue, and
 * run_event_loop runs the app's setup hook and then throws FakeLoopStarted instead of looping.
 */
#include "host/backends/fake/fake_shell.h"

#include <cstdio>

#include "host/contracts/app.h"

namespace plink {
namespace {

// %g prints whole numbers without decimals, so 0.0 becomes "0" and 12.5 stays "12.5". This keeps
// log lines like "set_webview_position sidebar 0,0" exact to match.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

std::string to_string(WindowRequest request) {
  switch (request) {
    case WindowRequest::kShow: return "show";
    case WindowRequest::kHide: return "hide";
    case WindowRequest::kUnminimize: return "unminimize";
    case WindowRequest::kSetFocus: return "set_focus";
    case WindowRequest::kFullscreenOn: return "fullscreen_on";
    case WindowRequest::kFullscreenOff: return "fullscreen_off";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "?";
}

FakeShell::FakeShell() : main_thread_(std::this_thread::get_id()) {}

// Returns a copy, so the caller can inspect it while other threads keep recording.
std::vector<std::string> FakeShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeShell::fail(std::string operation, std::string text) {
  std::lock_guard lock(mutex_);
  // Setting a failure again for the same operation replaces its text.
  failures_[std::move(operation)] = std::move(text);
}

// Each task is popped under the lock but runs after the lock is released. A task may therefore
// post further tasks, and this loop runs those too before returning on an empty queue.
void FakeShell::drain_main_queue() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return;
      task = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    task();
  }
}

void FakeShell::set_main_thread(std::thread::id id) {
  std::lock_guard lock(mutex_);
  main_thread_ = id;
}

std::optional<int> FakeShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// The pointer refers into the map and is used after the lock is released; it stays valid until
// that label is erased.
FakeShell::Window* FakeShell::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

FakeShell::View* FakeShell::view(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : &it->second;
}

std::optional<FakeShell::Tray> FakeShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

// Clears any earlier prevention first, so only a prevent_window_close made by the listener during
// this close keeps the window. The window is looked up again after the listener, since the
// listener may have removed it.
void FakeShell::user_closes(App& app, const std::string& label) {
  if (window(label)) window(label)->close_prevented = false;
  if (app.window_listener) app.window_listener(app, label, WindowEvent{WindowEventKind::kCloseRequested, {}, 1.0});
  Window* w = window(label);
  if (w && !w->close_prevented) remove_window(label);
}

// Also erases every view attached to this window; erase's returned iterator keeps the loop valid.
void FakeShell::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  for (auto it = views_.begin(); it != views_.end();) {
    it = it->second.window == label ? views_.erase(it) : std::next(it);
  }
}

// The call is logged even when it then fails. A key matches the whole line or its leading words
// followed by a space: "add_child_view main" fails "add_child_view main side 0,0 10x10" but not
// "add_child_view mainbar ...".
std::optional<Error> FakeShell::record(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  for (const auto& [key, text] : failures_) {
    if (call == key || call.rfind(key + " ", 0) == 0) return Error{text};
  }
  return std::nullopt;
}

void FakeShell::open_display() { record("open_display"); }

// A failing setup hook goes to fatal_stop. Otherwise the throw satisfies [[noreturn]] and lets the
// test catch it to regain control.
void FakeShell::run_event_loop(App& app) {
  record("run_event_loop");
  if (app.setup) {
    if (auto done = app.setup(app); !done) {
      fatal_stop("Failed to setup app: error encountered during setup hook: " + done.error());
    }
  }
  throw FakeLoopStarted{};
}

bool FakeShell::is_main_thread() {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

// With an injected failure the task is never queued.
Status FakeShell::post_to_main(std::function<void()> task) {
  if (auto e = record("post_to_main")) return *e;
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(task));
  return {};
}

Status FakeShell::request_exit(int code) {
  if (auto e = record("request_exit " + std::to_string(code))) return *e;
  std::lock_guard lock(mutex_);
  // Only the first requested code is kept; later requests are still logged.
  if (!exit_code_) exit_code_ = code;
  return {};
}

// An injected failure is logged but has no effect, since nothing is returned.
void FakeShell::run_pre_exit_cleanup() { (void)record("run_pre_exit_cleanup"); }

Status FakeShell::create_window(const WindowOptions& options) {
  if (auto e = record("create_window " + options.label)) return *e;
  std::lock_guard lock(mutex_);
  Window w;
  w.options = options;
  // The inner size starts as the requested size instead of the 1280x800 default, and the scale
  // stays 1.0.
  w.inner = {static_cast<std::uint32_t>(options.inner_size.width), static_cast<std::uint32_t>(options.inner_size.height)};
  // Reusing a label replaces the window but leaves the views attached to that label in place.
  windows_[options.label] = std::move(w);
  return {};
}

// One log line covers both, so a failure keyed on the window label blocks the window and the view
// together. The view takes the window's inner size and its default position.
Status FakeShell::create_webview_window(const WindowOptions& window_options, const ViewOptions& view_options) {
  if (auto e = record("create_webview_window " + window_options.label)) return *e;
  std::lock_guard lock(mutex_);
  Window w;
  w.options = window_options;
  w.inner = {static_cast<std::uint32_t>(window_options.inner_size.width),
             static_cast<std::uint32_t>(window_options.inner_size.height)};
  windows_[window_options.label] = std::move(w);
  View v;
  v.window = window_options.label;
  v.options = view_options;
  v.size = window_options.inner_size;
  views_[view_options.label] = std::move(v);
  return {};
}

bool FakeShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

Result<PhysicalSize> FakeShell::inner_size(std::string_view label) {
  if (auto e = record("inner_size " + std::string(label))) return *e;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // Looked up after record, so a missing window is still logged.
  if (it == windows_.end()) return Error{"window not found"};
  return it->second.inner;
}

Result<double> FakeShell::scale_factor(std::string_view label) {
  if (auto e = record("scale_factor " + std::string(label))) return *e;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"window not found"};
  return it->second.scale;
}

Status FakeShell::post_window_request(std::string_view label, WindowRequest request) {
  // The request name is part of the line, e.g. "post_window_request main fullscreen_on", so one
  // kind of request can be made to fail for one window.
  if (auto e = record("post_window_request " + std::string(label) + " " + to_string(request))) return *e;
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return Error{"window not found"};
  Window& w = it->second;
  switch (request) {
    case WindowRequest::kShow: w.visible = true; break;
    case WindowRequest::kHide: w.visible = false; break;
    case WindowRequest::kUnminimize: w.minimized = false; break;
    case WindowRequest::kSetFocus: w.focused = true; break;
    case WindowRequest::kFullscreenOn: w.fullscreen = true; break;
    case WindowRequest::kFullscreenOff: w.fullscreen = false; break;
  }
  return {};
}

void FakeShell::prevent_window_close(std::string_view label) {
  (void)record("prevent_window_close " + std::string(label));
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.close_prevented = true;
}

Status FakeShell::add_child_view(std::string_view window_label, const ViewOptions& options) {
  // The line carries the view's position and size, e.g. "add_child_view main sidebar 0,0 240x800".
  if (auto e = record("add_child_view " + std::string(window_label) + " " + options.label + " " +
                      num(options.position.x) + "," + num(options.position.y) + " " + num(options.size.width) + "x" +
                      num(options.size.height))) {
    return *e;
  }
  std::lock_guard lock(mutex_);
  // The view is stored only when its window exists, but the call is logged either way.
  if (windows_.find(window_label) == windows_.end()) return Error{"window not found"};
  View v;
  v.window = std::string(window_label);
  v.options = options;
  v.position = options.position;
  v.size = options.size;
  views_[options.label] = std::move(v);
  return {};
}

bool FakeShell::has_webview(std::string_view label) {
  std::lock_guard lock(mutex_);
  return views_.find(label) != views_.end();
}

std::optional<std::string> FakeShell::window_of_view(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = views_.find(label);
  if (it == views_.end()) return std::nullopt;
  return it->second.window;
}

std::vector<std::string> FakeShell::views_of_window(std::string_view window_label) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, v] : views_) {
    if (v.window == window_label) out.push_back(label);
  }
  return out;
}

// Shared body of the per-view operations: log, return any injected failure, then find the view
// named by the enclosing function's label parameter under the lock and apply body to v. It expands
// only inside a function returning Status with a parameter called label.
#define PLINK_FAKE_VIEW_OP(call_text, body)                      \
  if (auto e = record(call_text)) return *e;                     \
  std::lock_guard lock(mutex_);                                  \
  auto it = views_.find(label);                                  \
  if (it == views_.end()) return Error{"webview not found"};     \
  View& v = it->second;                                          \
  body;                                                          \
  return {};

Status FakeShell::show_webview(std::string_view label) {
  PLINK_FAKE_VIEW_OP("show_webview " + std::string(label), v.visible = true)
}

Status FakeShell::hide_webview(std::string_view label) {
  PLINK_FAKE_VIEW_OP("hide_webview " + std::string(label), v.visible = false)
}

Status FakeShell::set_webview_position(std::string_view label, LogicalPosition position) {
  PLINK_FAKE_VIEW_OP("set_webview_position " + std::string(label) + " " + num(position.x) + "," + num(position.y),
                     v.position = position)
}

Status FakeShell::set_webview_size(std::string_view label, LogicalSize size) {
  PLINK_FAKE_VIEW_OP("set_webview_size " + std::string(label) + " " + num(size.width) + "x" + num(size.height),
                     v.size = size)
}

Status FakeShell::focus_webview(std::string_view label) {
  // Focus, data clearing and event delivery change no view state; only the log line shows them.
  PLINK_FAKE_VIEW_OP("focus_webview " + std::string(label), (void)v)
}

Status FakeShell::eval_script(std::string_view label, std::string_view script) {
  // Scripts and URLs are appended, so tests can check their order.
  PLINK_FAKE_VIEW_OP("eval_script " + std::string(label), v.scripts.emplace_back(script))
}

Status FakeShell::navigate_webview(std::string_view label, std::string_view url) {
  PLINK_FAKE_VIEW_OP("navigate_webview " + std::string(label) + " " + std::string(url), v.navigations.emplace_back(url))
}

Status FakeShell::clear_webview_data(std::string_view label) {
  PLINK_FAKE_VIEW_OP("clear_webview_data " + std::string(label), (void)v)
}

Status FakeShell::deliver_event(std::string_view label, std::uint64_t listener, const nlohmann::json& event) {
  // The dumped event JSON is in the line, so a test can match the payload.
  PLINK_FAKE_VIEW_OP("deliver_event " + std::string(label) + " " + std::to_string(listener) + " " + event.dump(),
                     (void)v)
}

#undef PLINK_FAKE_VIEW_OP

Result<MenuItemHandle> FakeShell::create_menu_item(const MenuItemSpec& spec) {
  if (auto e = record("create_menu_item " + spec.id)) return *e;
  std::lock_guard lock(mutex_);
  // Items and menus draw from one counter starting at 1, so an item handle never equals a menu
  // handle.
  MenuItemHandle h = next_handle_++;
  items_[h] = spec;
  return h;
}

Result<MenuHandle> FakeShell::build_menu(const std::vector<MenuEntry>& entries) {
  if (auto e = record("build_menu")) return *e;
  std::lock_guard lock(mutex_);
  std::vector<MenuItemSpec> menu;
  for (const MenuEntry& entry : entries) {
    // A separator needs no created item, so it gets a fixed placeholder spec.
    if (entry.separator) {
      menu.push_back(MenuItemSpec{"", "-", true, std::nullopt});
      continue;
    }
    auto it = items_.find(entry.item);
    // An unknown item fails the whole menu, and no handle is used up.
    if (it == items_.end()) return Error{"menu item not found"};
    menu.push_back(it->second);
  }
  MenuHandle h = next_handle_++;
  menus_[h] = std::move(menu);
  return h;
}

Status FakeShell::create_tray_icon(const TrayOptions& options) {
  if (auto e = record("create_tray_icon " + options.id)) return *e;
  std::lock_guard lock(mutex_);
  auto it = menus_.find(options.menu);
  if (it == menus_.end()) return Error{"menu not found"};
  // The tray keeps its own copy of the menu's items; a second tray icon replaces the first.
  tray_ = Tray{options, it->second};
  return {};
}

}  // namespace plink
