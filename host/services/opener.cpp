/*
 * Gives pages and the host a way to open URLs with the system's default handler. When the app
 * starts, opener_facility compiles the "url" entries of the "opener" global scope into patterns
 * and places them as OpenerState. opener_open_url checks a page's URL against those patterns
 * before passing it to the OS, while open_with_opener only confirms the state is there and opens
 * directly. The facility must run before either call, because both fetch the state.
 */
#include "host/services/opener.h"

#include <memory>
#include <string>

#include "host/config/app_context.h"
#include "host/lib/command_args/command_args.h"

namespace plink {

std::vector<Pattern> opener_scope_patterns(const Scope* scope) {
  std::vector<Pattern> out;
  if (!scope) return out;
  for (const nlohmann::json& entry : scope->allow) {
    // Entries that are not objects, or whose "url" is not a string, are skipped silently. A
    // pattern that fails to compile is dropped as well, so a scope with no usable entries refuses
    // every URL.
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) continue;
    if (auto p = compile_pattern(entry["url"].get_ref<const std::string&>())) out.push_back(std::move(*p));
  }
  return out;
}

Facility opener_facility() {
  return Facility{"opener", [](App& app) -> Status {
                    auto state = std::make_unique<OpenerState>();
                    // With no context or no permissions, the state is still placed with an empty
                    // list, so every page request is refused rather than failing to find the
                    // state.
                    if (app.context && app.context->permissions) {
                      state->allowed_urls = opener_scope_patterns(global_scope(*app.context->permissions, "opener"));
                    }
                    app.states.place(std::move(state));
                    return {};
                  }};
}

Status open_with_opener(App& app, std::string_view url) {
  // The facility placed its state before any page could call; a missing one is a start-up fault.
  (void)get_state<OpenerState>(app);
  return app.os.open_external(url);
}

Result<nlohmann::ordered_json> opener_open_url(App& app, const nlohmann::json* payload) {
  auto url_arg = args::read_command_arg(payload, "open_url", "url", args::ArgType::kString);
  if (!url_arg) return url_arg.failure();
  const std::string& url = url_arg->get_ref<const std::string&>();
  std::string with;
  // "with" is read only when it is a string; any other type is treated as absent.
  if (auto it = payload->find("with"); it != payload->end() && it->is_string()) with = it->get<std::string>();

  const auto& state = get_state<OpenerState>(app);
  bool allowed = false;
  // Any single matching pattern allows the URL; an empty list allows none.
  for (const Pattern& p : state.allowed_urls) allowed = allowed || pattern_matches(p, url);
  if (!allowed) {
    std::string text = "Not allowed to open url " + url;
    if (!with.empty()) text += " with " + with;
    return Error{text};
  }
  // The os opens with the default handler only; a named program cannot be honoured.
  if (!with.empty()) return Error{"opening with a named program is not available on this platform"};
  auto opened = app.os.open_external(url);
  if (!opened) return opened.failure();
  // Success is answered as JSON null.
  return nlohmann::ordered_json(nullptr);
}

}  // namespace plink
