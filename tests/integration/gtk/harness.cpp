#include "tests/integration/gtk/harness.h"

#include <algorithm>
#include <memory>

#include "host/config/bridge_scripts.h"
#include "host/config/permissions.h"
#include "plink_gtk_test_pages.h"

namespace plink::gtk_test {

namespace {
gboolean keep_ticking(gpointer) { return G_SOURCE_CONTINUE; }
}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A ticking source keeps the blocking iteration from sleeping past the deadline.
  guint tick = g_timeout_add(10, keep_ticking, nullptr);
  bool met = condition();
  while (!met && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    met = condition();
  }
  g_source_remove(tick);
  return met;
}

GtkWidget* view_widget(std::string_view view) {
  gtk::ViewRecord* record = gtk_shell().find_view(view);
  return record ? record->widget : nullptr;
}

std::optional<nlohmann::json> run_js(std::string_view view, const std::string& body, ScriptOutcome expected) {
  GtkWidget* widget = view_widget(view);
  if (!widget) {
    ADD_FAILURE() << "no view " << view;
    return std::nullopt;
  }
  struct Outcome {
    bool done = false;
    std::optional<nlohmann::json> value;
    std::string error;
  };
  // Shared with the callback: a script that outlives the wait must not write into a returned frame.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(widget), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome& out = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* json = jsc_value_to_json(value, 0);
          out.value = nlohmann::json::parse(json ? json : "null", nullptr, false);
          g_free(json);
          g_object_unref(value);
        } else {
          out.error = error ? error->message : "unknown error";
          if (error) g_error_free(error);
        }
        out.done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!wait_until([&] { return outcome->done; })) {
    ADD_FAILURE() << "script did not finish: " << body;
    return std::nullopt;
  }
  if (!outcome->value && expected == ScriptOutcome::kMustSucceed) {
    ADD_FAILURE() << "script failed: " << outcome->error << "\n" << body;
  }
  return outcome->value;
}

Placement placement_of(std::string_view view) {
  GtkWidget* widget = view_widget(view);
  if (!widget) return {};
  Placement p;
  // An overlay child's own allocation reports x = 0; translate into the window instead.
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &p.x, &p.y);
  p.width = gtk_widget_get_allocated_width(widget);
  p.height = gtk_widget_get_allocated_height(widget);
  return p;
}

void ShellTest::SetUp() {
  context.pages = &plink::gtk_test::pages;
  context.bridge_scripts = bridge_scripts(kWindowEventTransport);
  context.permissions = &built_in_permissions();
  app.context = &context;
  app.window_listener = [this](App&, std::string_view window, const WindowEvent& event) {
    window_events.emplace_back(std::string(window), event);
    if (event.kind == WindowEventKind::kCloseRequested &&
        std::find(prevent_close_of.begin(), prevent_close_of.end(), window) != prevent_close_of.end()) {
      app.shell.prevent_window_close(window);
    }
  };
  attach_app_for_testing(shell(), app);
}

void ShellTest::TearDown() {
  std::vector<GtkWidget*> windows;
  for (auto& [label, record] : gtk_shell().windows_) windows.push_back(record->window);
  app.window_listener = nullptr;
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
  wait_until([] { return gtk_shell().windows_.empty(); }, 2s);
}

ViewOptions ShellTest::view_options(std::string label, std::string page, LogicalPosition position, LogicalSize size) {
  ViewOptions options;
  options.label = std::move(label);
  options.page = std::move(page);
  options.position = position;
  options.size = size;
  options.on_page_load = [this](std::string_view view, PageLoadEvent event) {
    if (event == PageLoadEvent::kFinished) loaded.emplace_back(view);
  };
  return options;
}

void ShellTest::make_window(const std::string& label, double width, double height) {
  WindowOptions options;
  options.label = label;
  options.title = label;
  options.inner_size = {width, height};
  ASSERT_TRUE(shell().create_window(options).ok());
}

std::size_t ShellTest::loads_of(const std::string& view) const {
  return static_cast<std::size_t>(std::count(loaded.begin(), loaded.end(), view));
}

bool ShellTest::wait_loaded(const std::string& view, std::size_t count) {
  return wait_until([&] { return loads_of(view) >= count; });
}

bool ShellTest::wait_document(const std::string& view, std::string_view title) {
  return wait_until([&] {
    GtkWidget* widget = view_widget(view);
    if (!widget) return false;
    const char* shown = webkit_web_view_get_title(WEBKIT_WEB_VIEW(widget));
    return shown && shown == title && !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(widget));
  });
}

}  // namespace plink::gtk_test
