/*
 * Routes page calls. Names without the "plugin:" prefix go to the program's dispatcher; "plugin:"
 * names must pass the permission table before run_shell_command picks the group and command. The
 * event group keeps listeners in one EventListeners object placed in the App's state store and
 * guarded by its mutex. emit_event copies the matching listeners under that mutex and delivers
 * outside it, and drop_view_listeners clears one view's entries.
 */
#include "host/config/command_bridge.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/config/app_context.h"
#include "host/config/permissions.h"
#include "host/lib/command_args/command_args.h"

namespace plink {
namespace {

// One page listener: the view that registered it, the event name, and the page's handler id, which
// is both the key for unlisten and the id sent with each event.
struct Listener {
  std::string view;
  std::string event;
  std::uint64_t id = 0;
};

// Registered listeners of all pages, shared by the main thread and the tasks that emit.
struct EventListeners {
  std::mutex mutex;
  std::vector<Listener> listeners;
};

EventListeners& listeners_of(App& app) {
  // The first lookup is unlocked. The second, under a process-wide lock, keeps two threads that
  // race on first use from placing two objects.
  if (auto* state = app.states.get<EventListeners>()) return *state;
  static std::mutex placing;
  std::lock_guard lock(placing);
  if (auto* state = app.states.get<EventListeners>()) return *state;
  app.states.place(std::make_unique<EventListeners>());
  return *app.states.get<EventListeners>();
}

Result<nlohmann::ordered_json> event_listen(App& app, const CommandCall& call) {
  // get_if yields null when the payload holds something other than JSON.
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  auto event = args::read_command_arg(args, "listen", "event", args::ArgType::kString);
  if (!event) return event.failure();
  auto handler = args::read_command_arg(args, "listen", "handler", args::ArgType::kU64);
  if (!handler) return handler.failure();
  auto id = handler->get<std::uint64_t>();
  auto& state = listeners_of(app);
  std::lock_guard lock(state.mutex);
  // Duplicate handler ids are not rejected. Listening twice adds two entries, each event is
  // delivered twice, and one unlisten removes both.
  state.listeners.push_back({call.view_label, event->get<std::string>(), id});
  return nlohmann::ordered_json(id);
}

Result<nlohmann::ordered_json> event_unlisten(App& app, const CommandCall& call) {
  auto event_id = args::read_command_arg(std::get_if<nlohmann::json>(&call.payload), "unlisten", "eventId",
                                         args::ArgType::kU64);
  if (!event_id) return event_id.failure();
  auto id = event_id->get<std::uint64_t>();
  auto& state = listeners_of(app);
  std::lock_guard lock(state.mutex);
  // Only the calling view's entries match, so a page cannot remove another view's listener that
  // has the same id.
  std::erase_if(state.listeners, [&](const Listener& l) { return l.view == call.view_label && l.id == id; });
  return nlohmann::ordered_json(nullptr);
}

// Granted groups whose commands the local pages never call; this shell does not carry them.
bool is_unavailable_group(std::string_view group) {
  for (std::string_view g : {"app", "image", "menu", "path", "resources", "tray", "webview", "window"}) {
    if (g == group) return true;
  }
  return false;
}

Result<nlohmann::ordered_json> run_shell_command(App& app, const CommandCall& call, std::string_view group,
                                         std::string_view command) {
  if (group == "event") {
    if (command == "listen") return event_listen(app, call);
    if (command == "unlisten") return event_unlisten(app, call);
    if (command == "emit" || command == "emit_to") {
      return Error{"command " + call.name + " is not available on this platform"};
    }
    return Error{"Command " + call.name + " not found"};
  }
  if (group == "opener") {
    if (command == "open_url") {
      // The opener lives above the bridge; without its hand-down the command does not exist.
      const auto* handed = app.states.get<PluginCommands>();
      if (!handed || !handed->open_url) return Error{"Command " + call.name + " not found"};
      return handed->open_url(app, std::get_if<nlohmann::json>(&call.payload));
    }
    if (command == "reveal_item_in_dir" || command == "open_path") {
      return Error{"command " + call.name + " is not available on this platform"};
    }
    return Error{"Command " + call.name + " not found"};
  }
  // This check comes after the event and opener groups, so only the listed groups get this
  // message; any other group is reported as an unknown plugin.
  if (is_unavailable_group(group)) return Error{"command " + call.name + " is not available on this platform"};
  return Error{"plugin " + std::string(group) + " not found"};
}

}  // namespace

void route_page_call(App& app, CommandCall call) {
  constexpr std::string_view kPlugin = "plugin:";
  if (call.name.rfind(kPlugin, 0) != 0) {
    // name and answer are copied first because call is moved into the dispatcher. A missing
    // dispatcher, or one that returns false, gets the not-found answer.
    std::string name = call.name;
    CommandAnswer answer = call.answer;
    if (!app.dispatcher || !app.dispatcher(app, std::move(call))) answer(Error{"Command " + name + " not found"});
    return;
  }
  CallerOrigin origin{call.local_origin ? OriginKind::kLocal : OriginKind::kRemote, call.origin};
  const PermissionTable* table = app.context ? app.context->permissions : nullptr;
  // With no context or no permission table, every plugin call is refused.
  if (!table || !resolve_access(*table, call.name, call.window_label, call.view_label, origin)) {
    call.answer(Error{"Command " + call.name + " not allowed by ACL"});
    return;
  }
  std::string_view rest = std::string_view(call.name).substr(kPlugin.size());
  // Example: "plugin:opener|open_url" gives group "opener" and command "open_url". With no "|",
  // the command is empty, which no group accepts.
  auto bar = rest.find('|');
  std::string_view group = rest.substr(0, bar);
  std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
  call.answer(run_shell_command(app, call, group, command));
}

void emit_event(App& app, std::string_view event, const nlohmann::json& payload) {
  std::vector<Listener> targets;
  {
    auto& state = listeners_of(app);
    std::lock_guard lock(state.mutex);
    for (const Listener& l : state.listeners) {
      if (l.event == event) targets.push_back(l);
    }
  }
  for (const Listener& l : targets) {
    // Each listener gets its own message with its own id, and deliver_event's result is dropped.
    nlohmann::json message{{"event", std::string(event)}, {"id", l.id}, {"payload", payload}};
    (void)app.shell.deliver_event(l.view, l.id, message);
  }
}

void drop_view_listeners(App& app, std::string_view view) {
  auto& state = listeners_of(app);
  std::lock_guard lock(state.mutex);
  std::erase_if(state.listeners, [&](const Listener& l) { return l.view == view; });
}

}  // namespace plink
