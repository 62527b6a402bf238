// Start-up: assembles the application on the shell, builds the context on its own thread, runs the loop.
// Called once, on the main thread; never returns.
#pragma once

#include "host/config/command_bridge.h"
#include "host/contracts/app.h"

namespace plink {

struct PageBundle;

// The callbacks and facilities that start-up registers, in the order it registers them.
struct RunCallbacks {
  // Called on the main thread when a later instance has handed over.
  std::function<void(App& app, std::vector<std::string> args, std::string cwd)> on_second_instance;
  Facility opener;     // the default-browser opener, with its defaults
  Facility updater;    // every setting from the built-in configuration
  Facility autostart;  // start-with-Windows: no arguments, the product name
  CommandDispatcher dispatcher;
  SetupHook setup;
  WindowEventListener window_listener;
  // Handed down to the layers below, which cannot name them: the bridge's "plugin:opener|open_url"
  // and the update check that set-up starts on its own thread.
  PluginCommand open_url;
  std::function<void(App& app)> startup_update_check;
  // Main thread, once the single-instance guard has let this process go on, right before the event loop:
  // start-up work that runs beside the first window (the early site probe). May be empty.
  std::function<void(App& app)> on_first_instance;
};

// The run log's line when no place could hold the single-instance guard: later launches start copies.
inline constexpr char kWithoutGuardMessage[] = "单实例保护不可用：本次运行无法发现再次启动的程序";

// The name of the thread that builds the context.
inline constexpr char kContextThreadName[] = "plink-gen-context";
inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void run_application(Shell& shell, Os& os, const PageBundle* pages, RunCallbacks callbacks);

}  // namespace plink
