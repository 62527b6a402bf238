// The application handle: the platform, the context and the shared states, alive for the whole process.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "host/contracts/os.h"
#include "host/contracts/shell.h"
#include "host/lib/result.h"

namespace plink {

struct AppContext;

// Ends the process at once, without clean-up, after one line on standard error.
[[noreturn]] void fatal_stop(std::string_view message);

// Shared states by type; each type is placed exactly once and lives until the process ends.
class StateRegistry {
 public:
  template <class T>
  void place(std::unique_ptr<T> state) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!inserted) fatal_stop("state for this type is already managed");
    it->second = std::shared_ptr<void>(state.release(), [](void* p) { delete static_cast<T*>(p); });
  }
  template <class T>
  T* get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// Whether the name was one of the program's commands.
using CommandDispatcher = std::function<bool(App& app, CommandCall call)>;
using SetupHook = std::function<Status(App& app)>;
using WindowEventListener = std::function<void(App& app, std::string_view window, const WindowEvent& event)>;

// A platform facility, initialised in registration order while the application is built.
struct Facility {
  std::string name;
  std::function<Status(App& app)> init;
};

struct App {
  App(Shell& s, Os& o) : shell(s), os(o) {}

  Shell& shell;
  Os& os;
  const AppContext* context = nullptr;
  StateRegistry states;
  CommandDispatcher dispatcher;
  SetupHook setup;
  WindowEventListener window_listener;
};

// The shared state of a type; a missing one is a fatal stop (start-up places every state first).
template <class T>
T& get_state(const App& app) {
  T* state = app.states.get<T>();
  if (!state) fatal_stop("state not managed for this type");
  return *state;
}

// Posts an exit request; when it cannot be posted, runs the clean-up and ends the process with the code.
void exit_app(App& app, int code);

struct ThreadOptions {
  std::string name;            // empty: no name
  std::size_t stack_size = 0;  // 0: the default stack
};

// Gives the calling thread the name that debuggers and crash reports show, where the system keeps one.
// Defined by the backend of the system the program is built for.
void name_this_thread(std::string_view name);

// Starts a native thread running `body`; failure to start it is reported with the system's error.
Status spawn_thread(std::function<void()> body, const ThreadOptions& options = {});
// As spawn_thread, but failure to start the thread is a fatal stop.
void spawn_thread_or_stop(std::function<void()> body, const ThreadOptions& options = {});

}  // namespace plink
