/*
 * Puts an icon in the Windows notification area with a popup menu. Win32Tray::add registers a
 * window class, creates a hidden window whose user data points at the tray's State, builds the
 * menu and icon, and adds the notification icon. tray_proc then turns the icon's callback messages
 * into on_icon_event calls and menu picks into on_menu_event calls carrying the item's id. The
 * destructor removes the icon and releases the menu, icon and window.
 */
#include <windows.h>
#include <shellapi.h>

#include "host/backends/win32/tray_win32.h"
#include "host/backends/win32/win32_os.h"

namespace plink {
namespace {

constexpr UINT kCallback = WM_APP + 1;
// Menu command ids start here. Item i gets kFirstCommand + i, with separators counted, so an id
// maps straight back to its index in items.
constexpr UINT kFirstCommand = 1000;
constexpr wchar_t kClass[] = L"vimbalaPlink-tray";

// Top-down RGBA to a 32-bit icon with alpha.
HICON icon_from_rgba(const IconImage& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!colour) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  // With these masks the pixel bytes in memory run blue, green, red, alpha, so red and blue are
  // swapped while copying.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i];
    out[i + 3] = image.rgba[i + 3];
  }
  HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  // CreateIconIndirect copies both bitmaps, so they are deleted right after.
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

}  // namespace

struct Win32Tray::State {
  HWND window = nullptr;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  NOTIFYICONDATAW data{};
  TrayOptions options;
  std::vector<Win32TrayItem> items;
};

namespace {

LRESULT CALLBACK tray_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages that arrive before add stores the State pointer, such as those sent during
  // CreateWindowExW, find no State and go to the default procedure.
  auto* state = reinterpret_cast<Win32Tray::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!state) return DefWindowProcW(window, message, wparam, lparam);
  if (message == kCallback) {
    TrayIconEvent event;
    // The low word of lparam holds the mouse message the shell reports for the icon. For kMove,
    // the kLeft and kUp values are only filler.
    switch (LOWORD(lparam)) {
      case WM_LBUTTONDOWN: event = {TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kDown}; break;
      case WM_LBUTTONUP: event = {TrayEventKind::kClick, MouseButton::kLeft, ButtonState::kUp}; break;
      case WM_RBUTTONDOWN: event = {TrayEventKind::kClick, MouseButton::kRight, ButtonState::kDown}; break;
      case WM_RBUTTONUP: event = {TrayEventKind::kClick, MouseButton::kRight, ButtonState::kUp}; break;
      case WM_MBUTTONDOWN: event = {TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kDown}; break;
      case WM_MBUTTONUP: event = {TrayEventKind::kClick, MouseButton::kMiddle, ButtonState::kUp}; break;
      case WM_LBUTTONDBLCLK: event = {TrayEventKind::kDoubleClick, MouseButton::kLeft, ButtonState::kUp}; break;
      case WM_RBUTTONDBLCLK: event = {TrayEventKind::kDoubleClick, MouseButton::kRight, ButtonState::kUp}; break;
      case WM_MBUTTONDBLCLK: event = {TrayEventKind::kDoubleClick, MouseButton::kMiddle, ButtonState::kUp}; break;
      case WM_MOUSEMOVE: event = {TrayEventKind::kMove, MouseButton::kLeft, ButtonState::kUp}; break;
      default: return 0;
    }
    if (state->options.on_icon_event) state->options.on_icon_event(event);
    // The menu opens when the button is released: the right one always, the left one only if asked.
    bool right_up = LOWORD(lparam) == WM_RBUTTONUP;
    bool left_up = LOWORD(lparam) == WM_LBUTTONUP && state->options.menu_on_left_click;
    if ((right_up || left_up) && state->menu) {
      POINT at;
      GetCursorPos(&at);
      // The window is brought to the front before the menu opens so that clicking elsewhere
      // dismisses the menu. Without TPM_RETURNCMD, a pick comes back as WM_COMMAND.
      SetForegroundWindow(window);
      TrackPopupMenu(state->menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    }
    return 0;
  }
  if (message == WM_COMMAND && HIWORD(wparam) == 0) {
    // A high word of 0 marks a menu command. Ids below kFirstCommand, such as the 0 of separators,
    // wrap round to a huge index and fail the bound check. Example: id 1002 gives index 2, and
    // items[2].id is reported.
    std::size_t index = LOWORD(wparam) - kFirstCommand;
    if (index < state->items.size() && state->options.on_menu_event) state->options.on_menu_event(state->items[index].id);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

std::unique_ptr<Win32Tray> Win32Tray::add(const TrayOptions& options, const std::vector<Win32TrayItem>& menu) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = tray_proc;
  wc.hInstance = instance;
  wc.lpszClassName = kClass;
  // The result is not checked; on a later call the class is already registered from the first
  // call, and the window below still uses it.
  RegisterClassExW(&wc);
  std::unique_ptr<Win32Tray> tray(new Win32Tray());
  auto state = std::make_unique<State>();
  state->options = options;
  state->items = menu;
  state->window = CreateWindowExW(0, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  // Returning here frees both the tray object and the State; no menu, icon or notification entry
  // has been made yet.
  if (!state->window) return nullptr;
  // From here on tray_proc can reach the State, which the tray owns for as long as the window
  // exists.
  SetWindowLongPtrW(state->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  state->menu = CreatePopupMenu();
  for (std::size_t i = 0; i < menu.size(); ++i) {
    if (menu[i].id.empty()) {
      AppendMenuW(state->menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuW(state->menu, MF_STRING, kFirstCommand + i, widen(menu[i].text).c_str());
    }
  }
  if (options.icon) state->icon = icon_from_rgba(*options.icon);
  NOTIFYICONDATAW& data = state->data;
  data.cbSize = sizeof data;
  data.hWnd = state->window;
  data.uID = 1;
  // NIF_ICON is set only when the conversion produced an icon, so a missing or failed icon still
  // adds an entry with a tip and callback.
  data.uFlags = NIF_MESSAGE | NIF_TIP | (state->icon ? NIF_ICON : 0u);
  data.uCallbackMessage = kCallback;
  data.hIcon = state->icon;
  // szTip holds 128 wide characters. At most 127 are copied, and the value-initialised last
  // character stays zero as the terminator.
  std::wstring tip = widen(options.tooltip).substr(0, 127);
  wcsncpy(data.szTip, tip.c_str(), 127);
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    DestroyMenu(state->menu);
    if (state->icon) DestroyIcon(state->icon);
    DestroyWindow(state->window);
    return nullptr;
  }
  // state_ is set only on success, which is why the destructor returns early when state_ is empty.
  tray->state_ = std::move(state);
  return tray;
}

Win32Tray::~Win32Tray() {
  if (!state_) return;
  // The notification icon is removed first, while the window it names still exists.
  Shell_NotifyIconW(NIM_DELETE, &state_->data);
  DestroyMenu(state_->menu);
  if (state_->icon) DestroyIcon(state_->icon);
  DestroyWindow(state_->window);
}

void* Win32Tray::window_for_testing() const { return state_->window; }
unsigned Win32Tray::callback_message() { return kCallback; }
// Exposed so tests can build the WM_COMMAND the menu would send.
unsigned Win32Tray::command_of(std::size_t index) { return kFirstCommand + static_cast<unsigned>(index); }

}  // namespace plink
