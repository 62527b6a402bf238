/*
 * Starts the program. It creates the App handle, lines up the single-instance guard before the
 * handed-down facilities, and places the shared states. Then it builds the app context on its own
 * thread, runs each facility's init in order, opens the display and enters the event loop. A
 * failed context exits with 101; a failed thread, a failed init or a return from the event loop
 * calls fatal_stop.
 */
#include "host/shell/run.h"

#include <cstdio>
#include <future>
#include <memory>

#include "host/config/app_context.h"
#include "host/shell/main_window.h"
#include "host/shell/run_log.h"
#include "host/shell/run_state.h"

namespace plink {
namespace {

Facility single_instance_facility(std::function<void(App&, std::vector<std::string>, std::string)> handler) {
  return Facility{"single-instance", [handler = std::move(handler)](App& app) -> Status {
                    App* self = &app;
                    // The handler reaches the App through a pointer captured at init; the App is
                    // never freed.
                    SecondInstanceHandler deliver = [self, handler](std::vector<std::string> args, std::string cwd) {
                      handler(*self, std::move(args), std::move(cwd));
                    };
                    InstanceRole role = app.os.acquire_single_instance(kIdentifier, std::move(deliver));
                    // A process that handed its arguments to a running instance exits here with 0,
                    // before the later facilities and the display start.
                    if (role == InstanceRole::kHandedOver) app.os.exit_process(0);
                    // Without the guard the program keeps running and only logs a line.
                    if (role == InstanceRole::kWithoutGuard) log_line(app, kWithoutGuardMessage);
                    return {};
                  }};
}

// Runs the context build on a thread with an 8 MiB stack and waits for it; none when the body failed.
std::optional<AppContext> context_on_own_thread(Os& os, const PageBundle* pages) {
  // The thread and this frame share the promise through a shared_ptr. Any exception from
  // generate_context becomes nullopt, so future.get always gets a value.
  auto promise = std::make_shared<std::promise<std::optional<AppContext>>>();
  auto future = promise->get_future();
  auto started = spawn_thread(
      [promise, &os, pages] {
        try {
          promise->set_value(generate_context(os, pages));
        } catch (...) {
          promise->set_value(std::nullopt);
        }
      },
      {.name = kContextThreadName, .stack_size = kContextThreadStack});
  // A failed spawn stops the program, so future.get never waits on a promise that no thread will
  // set.
  if (!started) fatal_stop("unable to create thread with 8MiB stack: " + started.error());
  return future.get();
}

}  // namespace

void run_application(Shell& shell, Os& os, const PageBundle* pages, RunCallbacks callbacks) {
  init_start_instant(monotonic_now());

  // The application handle lives until the process ends.
  auto* app = new App(shell, os);
  std::vector<Facility> facilities;
  facilities.push_back(single_instance_facility(std::move(callbacks.on_second_instance)));
  facilities.push_back(std::move(callbacks.opener));
  facilities.push_back(std::move(callbacks.updater));
  facilities.push_back(std::move(callbacks.autostart));

  app->states.place(std::make_unique<Metrics>());
  app->states.place(std::make_unique<Immersive>());
  app->states.place(std::make_unique<PluginCommands>(PluginCommands{std::move(callbacks.open_url)}));
  app->states.place(std::make_unique<StartupUpdateCheck>(StartupUpdateCheck{std::move(callbacks.startup_update_check)}));
  app->dispatcher = std::move(callbacks.dispatcher);
  app->setup = std::move(callbacks.setup);
  app->window_listener = std::move(callbacks.window_listener);

  // Blocks until the context thread has set its value.
  std::optional<AppContext> context = context_on_own_thread(os, pages);
  if (!context) {
    std::fputs("the generated context failed during creation\n", stderr);
    std::fflush(stderr);
    os.exit_process(101);
  }
  // Moved into a heap object that, like App, is never freed.
  app->context = new AppContext(std::move(*context));

  // Registration order is initialisation order: the guard decides before anything else starts.
  for (Facility& facility : facilities) {
    if (!facility.init) continue;
    if (auto done = facility.init(*app); !done) fatal_stop("error while running application: " + done.error());
  }
  // Only a process that stays opens the display: a later instance hands over even without one.
  shell.open_display();
  if (callbacks.on_first_instance) callbacks.on_first_instance(*app);
  shell.run_event_loop(*app);
  // If run_event_loop ever returns, the process stops.
  fatal_stop("the event loop returned");
}

}  // namespace plink
