// The client executable: the GTK shell and the Linux os under the program's own start-up.
#include <memory>

#include "host/backends/gtk/gtk_shell.h"
#include "host/backends/posix/posix_os.h"
#include "host/config/page_bundle.h"
#include "host/services/autostart.h"
#include "host/services/dispatcher.h"
#include "host/services/early_probe.h"
#include "host/services/opener.h"
#include "host/services/update_check.h"
#include "host/services/updater_facility.h"
#include "host/shell/main_window.h"
#include "host/shell/run.h"
#include "host/shell/run_state.h"
#include "host/shell/tray.h"

namespace plink {
namespace {

[[noreturn]] void run() {
  // The first action: every elapsed time of the run counts from here, display start-up included.
  init_start_instant(monotonic_now());
  // Both live until the process ends inside the event loop; neither touches the display yet.
  static std::unique_ptr<Shell> shell = make_gtk_shell();
  static std::unique_ptr<Os> os = make_posix_os();
  run_application(*shell, *os, &built_in_pages(),
                  RunCallbacks{
                      .on_second_instance = on_second_instance,
                      .opener = opener_facility(),
                      .updater = updater_facility(),
                      .autostart = autostart_facility(),
                      .dispatcher = dispatch_command,
                      .setup = setup_app,
                      .window_listener = on_main_window_event,
                      .open_url = opener_open_url,
                      .startup_update_check = [](App& app) { startup_update_check(app); },
                      .on_first_instance = [](App& app) { start_early_site_probe(app); },
                  });
}

[[noreturn]] void main_entry() { run(); }

}  // namespace
}  // namespace plink

int main() { plink::main_entry(); }
