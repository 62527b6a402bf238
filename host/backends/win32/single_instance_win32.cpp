/*
 * Lets only one process per identifier run. The first creates a named mutex and a hidden window;
 * each later one finds that window, sends its working folder and command line through WM_COPYDATA,
 * and reports kHandedOver. The mutex, window class and window name are all built from the
 * identifier with distinct suffixes. The first instance's handler sits in a static slot that the
 * window procedure calls on the window's thread.
 */
#include <windows.h>
#include <shellapi.h>

#include "host/backends/win32/win32_os.h"

namespace plink {
namespace {

// Marks a WM_COPYDATA as a hand-over; copies with any other dwData go to the default procedure.
constexpr ULONG_PTR kHandoverTag = 1542;

// The first instance's hand-over handler; the guard's window runs on the thread that created it.
SecondInstanceHandler& handler_slot() {
  static SecondInstanceHandler handler;
  return handler;
}

LRESULT CALLBACK guard_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data && data->dwData == kHandoverTag && handler_slot()) {
      // cbData bounds the copy, and the NUL the sender appended is dropped. The text is then split
      // on "|", with the first part as the working folder. Example: "C:\w|app.exe|x" gives cwd
      // "C:\w" and arguments {"app.exe", "x"}.
      std::string text(static_cast<const char*>(data->lpData), data->cbData);
      if (!text.empty() && text.back() == '\0') text.pop_back();
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (std::size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1) {
        parts.push_back(text.substr(start, bar - start));
      }
      parts.push_back(text.substr(start));
      std::string cwd = parts.front();
      parts.erase(parts.begin());
      handler_slot()(std::move(parts), std::move(cwd));
      return TRUE;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::wstring current_directory() {
  // The first call returns the size including the terminating NUL and the second returns the
  // length without it, so the resize trims that NUL.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  std::wstring dir(n, L'\0');
  n = GetCurrentDirectoryW(n, dir.data());
  dir.resize(n);
  return dir;
}

}  // namespace

InstanceRole acquire_single_instance_win32(std::string_view identifier, SecondInstanceHandler handler) {
  std::string id(identifier);
  std::wstring window_class = widen(id + "-sic");
  std::wstring window_name = widen(id + "-siw");
  HANDLE mutex = CreateMutexW(nullptr, TRUE, widen(id + "-sim").c_str());
  // The mutex is requested with initial ownership. ERROR_ALREADY_EXISTS means another process made
  // it first, and only that process keeps owning it.
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    // This process keeps no mutex handle, so if it goes on as kFirst below it holds no guard of
    // its own.
    CloseHandle(mutex);
    HWND first = FindWindowW(window_class.c_str(), window_name.c_str());
    if (!first) return InstanceRole::kFirst;  // goes on running without a hand-over
    DWORD pid = 0;
    GetWindowThreadProcessId(first, &pid);
    // Lets the first process bring a window to the front while it handles the hand-over.
    AllowSetForegroundWindow(pid);
    LPWSTR* argv = nullptr;
    int argc = 0;
    argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; argv && i < argc; ++i) args.push_back(narrow(argv[i]));
    if (argv) LocalFree(argv);
    std::string text = handover_text(narrow(current_directory()), args);
    text.push_back('\0');
    COPYDATASTRUCT data{kHandoverTag, static_cast<DWORD>(text.size()), text.data()};
    // SendMessageW waits until the first instance's window procedure returns, so text stays alive
    // for the whole copy.
    SendMessageW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    return InstanceRole::kHandedOver;
  }

  // First instance: the mutex stays owned for the whole run; the window receives hand-overs.
  handler_slot() = std::move(handler);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = guard_window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = window_class.c_str();
  RegisterClassExW(&wc);
  // The window is zero-size, never shown and top-level rather than message-only, because
  // FindWindowW in later instances searches top-level windows. Its creation is not checked;
  // without it, later instances take the no-window branch above.
  CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW, window_class.c_str(),
                  window_name.c_str(), WS_OVERLAPPED | WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  return InstanceRole::kFirst;
}

}  // namespace plink
