#include "host/config/command_bridge.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plink {
namespace {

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
  if (auto* state = app.states.get<EventListeners>()) return *state;
  static std::mutex placing;
  std::lock_guard lock(placing);
  if (auto* state = app.states.get<EventListeners>()) return *state;
  app.states.place(std::make_unique<EventListeners>());
  return *app.states.get<EventListeners>();
}

Result<nlohmann::json> event_listen(App& app, const CommandCall& call) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string() ||
      !args->contains("handler") || !(*args)["handler"].is_number_unsigned()) {
    return Error{"invalid args for command listen"};
  }
  auto& state = listeners_of(app);
  std::lock_guard lock(state.mutex);
  auto id = (*args)["handler"].get<std::uint64_t>();
  state.listeners.push_back({call.view_label, (*args)["event"].get<std::string>(), id});
  return nlohmann::json(id);
}

Result<nlohmann::json> event_unlisten(App& app, const CommandCall& call) {
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  if (!args || !args->is_object() || !args->contains("eventId") || !(*args)["eventId"].is_number_unsigned()) {
    return Error{"invalid args for command unlisten"};
  }
  auto id = (*args)["eventId"].get<std::uint64_t>();
  auto& state = listeners_of(app);
  std::lock_guard lock(state.mutex);
  std::erase_if(state.listeners, [&](const Listener& l) { return l.view == call.view_label && l.id == id; });
  return nlohmann::json(nullptr);
}

}  // namespace

void route_page_call(App& app, CommandCall call) {
  constexpr std::string_view kPlugin = "plugin:";
  if (call.name.rfind(kPlugin, 0) != 0) {
    std::string name = call.name;
    CommandAnswer answer = call.answer;
    if (!app.dispatcher || !app.dispatcher(app, std::move(call))) answer(Error{"Command " + name + " not found"});
    return;
  }
  // Shell commands answer pages of the local origin only.
  if (!call.local_origin) {
    call.answer(Error{"Command " + call.name + " not allowed by ACL"});
    return;
  }
  if (call.name == "plugin:event|listen") {
    call.answer(event_listen(app, call));
  } else if (call.name == "plugin:event|unlisten") {
    call.answer(event_unlisten(app, call));
  } else {
    call.answer(Error{"Command " + call.name + " not found"});
  }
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
