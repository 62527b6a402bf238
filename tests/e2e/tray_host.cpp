// A tray host of the tests' own on the session bus: it owns org.kde.StatusNotifierWatcher, tells of each item
// that registers, and makes the D-Bus calls a tray host makes, for a test driving it line by line.
//
// Out (one JSON object a line): {"ready":true} once the name is owned, {"item":{"service":S,"path":P}} per item,
// {"reply":V} or {"error":TEXT} per call. In: "SERVICE PATH INTERFACE METHOD ARGS", ARGS in GVariant text.
#include <gio/gio.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Introspection data for the one interface registered below. Its methods are handled by
// on_watcher_call and its properties by on_watcher_get.
constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

// Set once in main and used by call. registered holds each item as service and path joined, in
// registration order, for the signal and the property.
GDBusConnection* the_bus = nullptr;
std::vector<std::string> registered;

// Writes one JSON object per line and flushes, so the test sees each line as soon as it is
// written.
void say(const nlohmann::json& line) {
  std::puts(line.dump().c_str());
  std::fflush(stdout);
}

// Converts a reply to JSON recursively. Variants are unwrapped, strings, object paths and
// signatures become strings, and numbers and booleans map directly. An array of dict entries
// becomes an object, and any other container, such as a tuple or a plain array, becomes an array.
// For example, a reply of type (a{sv}) becomes [{...}].
nlohmann::json to_json(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    nlohmann::json out = to_json(inner);
    g_variant_unref(inner);
    return out;
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_SIGNATURE)) {
    return g_variant_get_string(value, nullptr);
  }
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT16)) return g_variant_get_int16(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT16)) return g_variant_get_uint16(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) return g_variant_get_uint64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(value);
  const bool dictionary = g_variant_type_is_array(g_variant_get_type(value)) &&
                          g_variant_type_is_dict_entry(g_variant_type_element(g_variant_get_type(value)));
  nlohmann::json out = dictionary ? nlohmann::json::object() : nlohmann::json::array();
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  while (GVariant* child = g_variant_iter_next_value(&iter)) {
    if (dictionary) {
      GVariant* key = g_variant_get_child_value(child, 0);
      GVariant* item = g_variant_get_child_value(child, 1);
      nlohmann::json name = to_json(key);
      // Non-string keys use their JSON text, so an integer key 5 becomes "5".
      out[name.is_string() ? name.get<std::string>() : name.dump()] = to_json(item);
      g_variant_unref(key);
      g_variant_unref(item);
    } else {
      out.push_back(to_json(child));
    }
    g_variant_unref(child);
  }
  return out;
}

// Only item registrations are recorded. Every call, including RegisterStatusNotifierHost, is
// answered with an empty reply.
void on_watcher_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    const char* named = nullptr;
    g_variant_get(parameters, "(&s)", &named);
    // An item names either its object path (on the caller's connection) or its bus name (at the usual path).
    const bool by_path = named[0] == '/';
    std::string service = by_path ? sender : named;
    std::string path = by_path ? named : "/StatusNotifierItem";
    // Stored joined, as ":1.42/org/x/Item" in that example, which is also the form broadcast in
    // the signal.
    registered.push_back(service + path);
    g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", registered.back().c_str()), nullptr);
    say({{"item", {{"service", service}, {"path", path}}}});
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A host is always reported as registered, with protocol version 0. Any other property name, in
// practice RegisteredStatusNotifierItems, gets the list of registered items.
GVariant* on_watcher_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**,
                         gpointer) {
  if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& item : registered) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

// There is no setter, since every declared property is read-only.
const GDBusInterfaceVTable kWatcherVTable{on_watcher_call, on_watcher_get, nullptr, {}};

// Splits a line into service, path, interface and method; the rest of the line is parsed as
// GVariant text. Because it becomes the call's parameters, it should be a tuple such as ().
void call(const std::string& line) {
  std::istringstream words(line);
  std::string service, path, interface, method;
  words >> service >> path >> interface >> method;
  std::string text;
  std::getline(words, text);
  GError* error = nullptr;
  GVariant* args = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
  if (!args) {
    say({{"error", std::string("bad arguments: ") + error->message}});
    g_error_free(error);
    return;
  }
  // The call blocks with the default timeout. While it waits the main loop handles nothing else,
  // so registrations arriving meanwhile are served afterwards.
  GVariant* reply = g_dbus_connection_call_sync(the_bus, service.c_str(), path.c_str(), interface.c_str(),
                                                method.c_str(), args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                &error);
  if (!reply) {
    say({{"error", error->message}});
    g_error_free(error);
    return;
  }
  say({{"reply", to_json(reply)}});
  g_variant_unref(reply);
}

// Handles one line of stdin per wakeup. End of input or a read error quits the loop, and returning
// FALSE removes the watch.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer loop) {
  char* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    // The test is done with us.
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return FALSE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty()) call(text);
  return TRUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  the_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!the_bus) {
    say({{"error", std::string("no session bus: ") + error->message}});
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // The object is registered before the name is requested, so calls arriving as soon as the name
  // is owned find it.
  if (!g_dbus_connection_register_object(the_bus, kWatcherPath, node->interfaces[0], &kWatcherVTable, nullptr,
                                         nullptr, &error)) {
    say({{"error", error->message}});
    return 1;
  }
  // The name is requested directly from the bus so the outcome is known before ready is printed.
  // If the call fails, outcome stays 0 and takes the same error path.
  GVariant* owned = g_dbus_connection_call_sync(
      the_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kWatcherName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  guint32 outcome = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &outcome);
    g_variant_unref(owned);
  }
  if (outcome != 1 /* primary owner */) {
    say({{"error", "the watcher name is taken"}});
    return 1;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Watches descriptor 0 (stdin). G_IO_HUP is included so that closing stdin also wakes on_input,
  // which then quits.
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, loop);
  // Printed only once the name is owned, so the test can start the item's program knowing
  // registrations will reach this host.
  say({{"ready", true}});
  g_main_loop_run(loop);
  return 0;
}
