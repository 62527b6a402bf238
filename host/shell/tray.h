// The tray icon with its menu, and the way back to the main window (tray, second launch).
// Everything here runs on the main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/contracts/shell.h"
#include "host/lib/result.h"

namespace plink {

struct App;

inline constexpr char kTrayId[] = "main-tray";
inline constexpr char kTrayShow[] = "tray_show";
inline constexpr char kTraySettings[] = "tray_settings";
inline constexpr char kTrayQuit[] = "tray_quit";

// Step 8 of set-up; any failure is the platform's error, unchanged.
Status build_tray(App& app);
void on_tray_icon_event(App& app, const TrayIconEvent& event);
void on_tray_menu_event(App& app, std::string_view item_id);
void show_main_window(App& app);
// The later instance's arguments and folder have no effect.
void on_second_instance(App& app, std::vector<std::string> args, std::string cwd);

}  // namespace plink
