// Test harness for the GTK shell: one shell per process, the main context iterated by the tests themselves.
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/config/app_context.h"
#include "host/platform/fake/fake_os.h"
#include "host/platform/gtk/gtk_shell.h"
#include "host/platform/gtk/shell_gtk.h"

namespace plink::gtk_test {

using namespace std::chrono_literals;

Shell& shell();
gtk::GtkShell& gtk_shell();

// Iterates the main context until `condition` holds; false at the deadline. The default limit only stops a
// hang: web processes starting on a loaded machine take far longer than on an idle one.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s);

// Runs an async function body in the view's page world and answers its awaited value as JSON;
// none (with the reason printed) when the script threw or the view is missing.
enum class ScriptOutcome { kMustSucceed, kMayFail };
std::optional<nlohmann::json> run_js(std::string_view view, const std::string& body,
                                     ScriptOutcome outcome = ScriptOutcome::kMustSucceed);

// The widget of a view, or null.
GtkWidget* view_widget(std::string_view view);

// The view's top-left corner in its window's coordinates, and its allocated size.
struct Placement {
  int x = -1;
  int y = -1;
  int width = 0;
  int height = 0;
};
Placement placement_of(std::string_view view);

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A view of the test bundle that records its finished loads.
  ViewOptions view_options(std::string label, std::string page, LogicalPosition position, LogicalSize size);
  void make_window(const std::string& label, double width, double height);
  // Waits for the view's next finished load after `count` earlier ones: for one navigation at a time.
  bool wait_loaded(const std::string& view, std::size_t count = 1);
  // Waits until the view shows the page titled `title` and has finished loading it. Where two navigations
  // race, either one's end (a cancelled one ends too) reaches a count of loads; only the page's own title
  // tells which document is shown.
  bool wait_document(const std::string& view, std::string_view title);
  std::size_t loads_of(const std::string& view) const;

  FakeOs os;
  App app{shell(), os};
  AppContext context;
  std::vector<std::string> loaded;
  std::vector<std::pair<std::string, WindowEvent>> window_events;
  std::vector<std::string> prevent_close_of;
};

}  // namespace plink::gtk_test
