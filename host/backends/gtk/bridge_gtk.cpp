// The command bridge: page scripts in the page world, a relay in a world of its own that alone reaches the host.
//
// Page code dispatches a "__plink_out" event with the call's JSON text on its own window. The relay, injected
// into the top frame only and in a script world page code cannot enter, hears it at once (an event crosses
// worlds synchronously; a text detail passes as it is), pairs the text with the origin of its own document and
// forwards both to a message handler that exists only in that world. The host's answer comes back through the
// relay's promise for that message as a "__plink_in" event on the same window, so it reaches the document
// that asked. Frames of another origin cannot dispatch on this window at all.
#include <memory>
#include <optional>
#include <string>

#include "host/backends/gtk/shell_gtk.h"
#include "host/config/app_context.h"
#include "host/config/command_bridge.h"
#include "host/config/local_origin.h"

namespace plink::gtk {
namespace {

constexpr char kRelayWorld[] = "plink-relay";
constexpr char kRelayHandler[] = "plinkRelay";

constexpr char kRelayScript[] = R"JS((function () {
  'use strict';
  var channel = window.webkit.messageHandlers.plinkRelay;
  var dispatch = window.dispatchEvent.bind(window);
  function originOfDocument() {
    var origin = location.origin;
    if (origin && origin !== 'null') return origin;
    return location.protocol + '//' + location.host;
  }
  window.addEventListener('__plink_out', function (e) {
    var call = e.detail;
    if (typeof call !== 'string') return;
    // The host answers every well-formed call; a malformed one gets no answer.
    channel.postMessage([originOfDocument(), call]).then(function (reply) {
      if (typeof reply === 'string') dispatch(new CustomEvent('__plink_in', {detail: reply}));
    }, function () {});
  });
})();)JS";

// Delivers one event to the page; the message arrives as a variable, so nothing is escaped.
constexpr char kDeliverEventBody[] = "window.dispatchEvent(new CustomEvent('__plink_in', {detail: message}));";

struct RelayTarget {
  GtkShell* shell;
  std::string view;
};

// One pending answer: replied exactly once, on the main thread.
struct PendingReply {
  GtkShell* shell = nullptr;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  nlohmann::json id;
  std::atomic<bool> answered{false};

  ~PendingReply() {
    auto* reply_ref = reply;
    auto* context_ref = context;
    auto release = [reply_ref, context_ref] {
      webkit_script_message_reply_unref(reply_ref);
      g_object_unref(context_ref);
    };
    if (shell->is_main_thread() || !shell->post_to_main(release)) release();
  }
};

void send_answer(PendingReply& pending, const std::string& text) {
  JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
}

CommandAnswer answer_for(std::shared_ptr<PendingReply> pending) {
  return [pending](Result<nlohmann::ordered_json> result) {
    if (pending->answered.exchange(true)) return;
    nlohmann::ordered_json message{{"kind", "answer"}, {"id", pending->id}, {"ok", result.ok()}};
    message["value"] = result.ok() ? result.value() : nlohmann::ordered_json(result.error());
    std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (pending->shell->is_main_thread()) {
      send_answer(*pending, text);
    } else {
      (void)pending->shell->post_to_main([pending, text] { send_answer(*pending, text); });
    }
  };
}

// A text of the relay's message, or none.
std::optional<std::string> text_at(JSCValue* message, unsigned index) {
  JSCValue* item = jsc_value_object_get_property_at_index(message, index);
  std::optional<std::string> text;
  if (jsc_value_is_string(item)) {
    char* raw = jsc_value_to_string(item);
    text = raw;
    g_free(raw);
  }
  g_object_unref(item);
  return text;
}

// The relay's message: [the origin it read from its own document, the page's call as JSON text].
gboolean on_relay_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* target = static_cast<RelayTarget*>(data);
  GtkShell* shell = target->shell;
  std::optional<std::string> origin;
  std::optional<std::string> text;
  if (jsc_value_is_array(value)) {
    origin = text_at(value, 0);
    text = text_at(value, 1);
  }
  nlohmann::json message = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  bool well_formed = origin && message.is_object() && message.contains("kind") && message["kind"] == "invoke" &&
                     message.contains("cmd") && message["cmd"].is_string();
  if (!well_formed) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return TRUE;
  }
  ViewRecord* view = shell->find_view(target->view);
  App* app = shell->app();
  if (!view || !app) {
    webkit_script_message_reply_return_error_message(reply, "the view is gone");
    return TRUE;
  }

  auto pending = std::make_shared<PendingReply>();
  pending->shell = shell;
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  pending->id = message.contains("id") ? message["id"] : nlohmann::json(nullptr);

  CommandCall call;
  call.name = message["cmd"].get<std::string>();
  if (message.contains("args") && !message["args"].is_null()) call.payload = std::move(message["args"]);
  call.view_label = view->label;
  call.window_label = view->window;
  call.origin = std::move(*origin);
  call.local_origin = call.origin == kLocalOrigin;
  call.answer = answer_for(std::move(pending));
  route_page_call(*app, std::move(call));
  return TRUE;
}

void add_script(WebKitUserContentManager* content, const std::string& source, WebKitUserContentInjectedFrames frames,
                const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               world, nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                     nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

void GtkShell::add_bridge(ViewRecord& view) {
  webkit_user_content_manager_register_script_message_handler_with_reply(view.content, kRelayHandler, kRelayWorld);
  g_signal_connect_data(
      view.content, (std::string("script-message-with-reply-received::") + kRelayHandler).c_str(),
      G_CALLBACK(on_relay_message), new RelayTarget{this, view.label},
      [](gpointer data, GClosure*) { delete static_cast<RelayTarget*>(data); }, GConnectFlags{});
  add_script(view.content, kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kRelayWorld);
  if (app_ && app_->context) {
    for (const std::string& script : app_->context->bridge_scripts) {
      add_script(view.content, script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    }
  }
}

Status GtkShell::deliver_event(std::string_view view, std::uint64_t listener, const nlohmann::json& event) {
  nlohmann::json message{{"kind", "event"}, {"listener", listener}, {"event", event}};
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return request([this, label = std::string(view), text]() -> Status {
    ViewRecord* record = find_view(label);
    if (!record) return view_not_found(label);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(record->widget), kDeliverEventBody, -1,
                                                   g_variant_builder_end(&args), kRelayWorld, nullptr, nullptr,
                                                   nullptr, nullptr);
    return {};
  });
}

}  // namespace plink::gtk
