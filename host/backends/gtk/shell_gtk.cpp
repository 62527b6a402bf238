/*
 * Runs the GTK main loop and carries work onto it from other threads. Closures posted under
 * queue_mutex_ wait in queue_ until one idle source drains the whole batch on the main thread, so
 * they run in the order they were posted. request() runs work at once on the main thread and
 * queues it from any other. run_event_loop() runs the setup hook first, spins the loop until
 * request_exit() quits it, then cleans up and sets loop_gone_, after which posts fail. Clean-up
 * asked for from another thread is posted and waited for, at most two seconds.
 */
#include "host/backends/gtk/gtk_shell.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "host/backends/gtk/shell_gtk.h"

namespace plink {
namespace gtk {

Error window_not_found(std::string_view label) { return Error{"window `" + std::string(label) + "` not found"}; }
Error view_not_found(std::string_view label) { return Error{"webview `" + std::string(label) + "` not found"}; }

namespace {
constexpr char kLoopGone[] = "the event loop is gone";
}  // namespace

// The constructing thread is taken as the main thread, so the shell must be built on the thread
// that later calls run_event_loop.
GtkShell::GtkShell() : main_thread_(std::this_thread::get_id()) {}

GtkShell::~GtkShell() = default;

bool GtkShell::is_main_thread() { return std::this_thread::get_id() == main_thread_; }

// One-shot: drain() clears drain_scheduled_, so the next post attaches a fresh source.
gboolean on_drain(gpointer data) {
  static_cast<GtkShell*>(data)->drain();
  return G_SOURCE_REMOVE;
}

// Called with queue_mutex_ held. One source at one priority drains the whole queue: the order of posting is
// the order of running.
void GtkShell::schedule_drain_locked() {
  if (drain_scheduled_) return;
  drain_scheduled_ = true;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, on_drain, this, nullptr);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

Status GtkShell::post_to_main(std::function<void()> task) {
  std::lock_guard lock(queue_mutex_);
  if (loop_gone_) return Error{kLoopGone};
  queue_.push_back(std::move(task));
  schedule_drain_locked();
  return {};
}

// Tasks run outside the lock, so a task may post more: with A and B queued and A posting C, C
// lands in the emptied queue and runs in the next drain, after B.
void GtkShell::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue_mutex_);
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& task : batch) task();
}

// Off the main thread the Status of `f` is dropped; the caller learns only whether queuing
// succeeded.
Status GtkShell::request(std::function<Status()> f) {
  if (is_main_thread()) return f();
  return post_to_main([f = std::move(f)] { (void)f(); });
}

// The code is stored before quitting; if the loop does not exist yet, only the code is kept.
Status GtkShell::request_exit(int code) {
  auto quit = [this, code] {
    exit_code_ = code;
    if (loop_) g_main_loop_quit(loop_);
  };
  if (is_main_thread()) {
    if (loop_gone_) return Error{kLoopGone};
    quit();
    return {};
  }
  return post_to_main(quit);
}

void GtkShell::open_display() {
  if (!gtk_init_check(nullptr, nullptr)) fatal_stop("Failed to initialize gtk backend: cannot open display");
}

void GtkShell::run_event_loop(App& app) {
  app_ = &app;
  {
    // Set-up runs before anything that other threads queued while the loop was not yet running.
    std::lock_guard lock(queue_mutex_);
    queue_.push_front([this] {
      if (!app_->setup) return;
      if (auto done = app_->setup(*app_); !done) {
        fatal_stop("Failed to setup app: error encountered during setup hook: " + done.error());
      }
    });
    schedule_drain_locked();
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  // Clean-up runs before loop_gone_ is set, because off the main thread it is itself a posted
  // task.
  run_pre_exit_cleanup();
  {
    std::lock_guard lock(queue_mutex_);
    loop_gone_ = true;
    queue_.clear();
  }
  app.os.exit_process(exit_code_.load());
  fatal_stop("the process did not exit");
}

// Widgets are gathered first so that nothing walks windows_ while destroying windows may change
// it.
void GtkShell::destroy_all_windows() {
  std::vector<GtkWidget*> windows;
  for (auto& [label, record] : windows_) windows.push_back(record->window);
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
}

void GtkShell::run_pre_exit_cleanup() {
  if (is_main_thread()) {
    if (cleaned_up_) return;
    cleaned_up_ = true;
    // Closing the views ends their web processes before the process goes.
    destroy_all_windows();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (!rules_temporary_folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(rules_temporary_folder_, ignored);
    }
    return;
  }
  // Off the main thread the clean-up is posted; if posting fails because the loop is gone, it
  // returns at once.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  if (!post_to_main([this, done] {
        run_pre_exit_cleanup();
        done->set_value();
      })) {
    return;
  }
  // The main thread may itself be waiting for the caller; the exit goes ahead without the clean-up then.
  finished.wait_for(std::chrono::seconds(2));
}

}  // namespace gtk

std::unique_ptr<Shell> make_gtk_shell() { return std::make_unique<gtk::GtkShell>(); }

void attach_app_for_testing(Shell& shell, App& app) { static_cast<gtk::GtkShell&>(shell).attach(app); }

}  // namespace plink
