// The notification-area icon on Windows (Shell_NotifyIconW) with its menu; runs on the thread that made it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/contracts/shell.h"

namespace plink {

struct Win32TrayItem {
  std::string id;  // empty: a separator
  std::string text;
};

class Win32Tray {
 public:
  // Adds the icon; none when the shell refuses it.
  static std::unique_ptr<Win32Tray> add(const TrayOptions& options, const std::vector<Win32TrayItem>& menu);
  ~Win32Tray();
  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  // The window that receives the icon's messages (for tests that play the shell's part).
  void* window_for_testing() const;
  static unsigned callback_message();
  // The command id of a menu item, as WM_COMMAND carries it.
  static unsigned command_of(std::size_t index);

  struct State;

 private:
  Win32Tray() = default;
  std::unique_ptr<State> state_;
};

}  // namespace plink
