/*
 * Builds the shell's permission catalogue, expands the granted default sets into a table keyed
 * "plugin:" + group + "|" + command, and answers whether a caller may run a command.
 * shell_permission_catalogue gives each command an allow- and a deny- permission and collects
 * default sets. build_permission_table resolves "core:default" and "opener:default" through
 * resolve_member, giving every reached command one grant for four window labels on the local
 * origin. resolve_access then reads that table, and the window and URL checks use the star
 * patterns compiled here.
 */
#include "host/config/permissions.h"

#include <set>
#include <utility>

#include "host/contracts/app.h"

namespace plink {
namespace {

// Each command in defaults also joins the group's default set through its allow- permission; those
// in others stay outside it.
struct GroupCommands {
  std::string_view group;
  std::vector<std::string_view> defaults;  // commands of the default set
  std::vector<std::string_view> others;    // further commands, not in the default set
};

// The shell's command groups. Each command has an allow- and a deny- permission.
std::vector<GroupCommands> shell_groups() {
  return {
      {"autostart", {"enable", "disable", "is_enabled"}, {}},
      {"core:app",
       {"version", "name", "shell_version", "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"},
       {"app_show", "app_hide", "default_window_icon", "set_app_theme", "set_dock_visibility",
        "data_store_identifiers", "remove_data_store", "request_exit"}},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"core:menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp",
        "is_checked",
        "set_checked",
        "set_icon"},
       {}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
       {}},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "webview_show", "webview_hide",
        "set_webview_size", "set_webview_position", "set_webview_focus", "set_webview_auto_resize",
        "set_webview_zoom", "set_webview_background_color", "reparent", "print", "clear_all_browsing_data"}},
      {"core:window",
       {"get_all_windows",     "scale_factor",      "inner_position",     "outer_position",
        "inner_size",          "outer_size",        "is_fullscreen",      "is_minimized",
        "is_maximized",        "is_focused",        "is_decorated",       "is_resizable",
        "is_maximizable",      "is_minimizable",    "is_closable",        "is_visible",
        "is_enabled",          "title",             "current_monitor",    "primary_monitor",
        "monitor_from_point",  "available_monitors", "cursor_position",   "theme",
        "is_always_on_top",    "activity_name",     "scene_identifier",   "internal_toggle_maximize"},
       {"create",
        "close",
        "destroy",
        "center",
        "minimize",
        "unminimize",
        "maximize",
        "unmaximize",
        "toggle_maximize",
        "show",
        "hide",
        "start_dragging",
        "start_resize_dragging",
        "request_user_attention",
        "set_title",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_position",
        "set_fullscreen",
        "set_simple_fullscreen",
        "set_focus",
        "set_focusable",
        "set_icon",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_decorations",
        "set_shadow",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_visible_on_all_workspaces",
        "set_content_protected",
        "set_skip_taskbar",
        "set_cursor_grab",
        "set_cursor_visible",
        "set_cursor_icon",
        "set_cursor_position",
        "set_ignore_cursor_events",
        "set_progress_bar",
        "set_badge_count",
        "set_badge_label",
        "set_overlay_icon",
        "set_title_bar_style",
        "set_theme",
        "set_effects",
        "set_enabled",
        "set_background_color",
        "set_parent"}},
      {"opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
      {"updater", {"check", "download", "install", "download_and_install"}, {}},
  };
}

// Only permission names get hyphens: "is_enabled" gives "allow-is-enabled", whose command stays
// "is_enabled".
std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::vector<nlohmann::json> default_opener_urls() {
  return {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
}

Pattern must_compile(std::string_view text) {
  auto pattern = compile_pattern(text);
  if (!pattern) fatal_stop("invalid permission pattern: " + pattern.error());
  return std::move(*pattern);
}

// "core:app" and "opener" name the command groups "app" and "opener" in a command key.
std::string_view key_group(std::string_view group) {
  constexpr std::string_view kCore = "core:";
  if (group.substr(0, kCore.size()) == kCore) group.remove_prefix(kCore.size());
  return group;
}

// group is the full catalogue name such as "core:app"; permission points into the catalogue's map,
// which must outlive it.
struct Resolved {
  std::string group;
  const Permission* permission = nullptr;
};

// Expands a permission or set identifier ("allow-x", "default", "core:path:default") into permissions.
void resolve_member(const PermissionCatalogue& catalogue, std::string_view current_group, std::string_view member,
                    std::vector<Resolved>& out, int depth) {
  // Bounds sets that name sets: a depth past 8 ends the process.
  if (depth > 8) fatal_stop("permission sets nest too deeply");
  std::string group(current_group);
  std::string id(member);
  // A qualified name is split at its last colon, so "core:path:default" gives group "core:path"
  // and id "default"; an unqualified name stays in current_group.
  if (auto colon = member.rfind(':'); colon != std::string_view::npos) {
    group = std::string(member.substr(0, colon));
    id = std::string(member.substr(colon + 1));
  }
  auto g = catalogue.groups.find(group);
  if (g == catalogue.groups.end()) fatal_stop("unknown permission group " + group);
  const PermissionGroup& pg = g->second;
  const PermissionSet* set = nullptr;
  // The default set is checked first, so a named set carrying the same identifier is never
  // reached.
  if (id == pg.default_set.identifier) {
    set = &pg.default_set;
  } else if (auto s = pg.sets.find(id); s != pg.sets.end()) {
    set = &s->second;
  }
  // Members resolve within the set's own group, so "allow-version" in the default set of
  // "core:app" means that group's permission.
  if (set) {
    for (const std::string& m : set->permissions) resolve_member(catalogue, group, m, out, depth + 1);
    return;
  }
  auto p = pg.permissions.find(id);
  if (p == pg.permissions.end()) fatal_stop("unknown permission " + group + ":" + id);
  out.push_back({group, &p->second});
}

}  // namespace

// Splits at each star and drops empty runs: "a**b" gives pieces "a" and "b", and "*" gives none.
// An empty text is refused, so a compiled pattern without pieces is all stars and has leading_star
// set.
Result<Pattern> compile_pattern(std::string_view text) {
  if (text.empty()) return Error{"empty pattern"};
  Pattern p;
  p.text = std::string(text);
  p.leading_star = text.front() == '*';
  p.trailing_star = text.back() == '*';
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t star = text.find('*', start);
    std::string_view piece = text.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start);
    if (!piece.empty()) p.pieces.emplace_back(piece);
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  return p;
}

// Walks the pieces with at marking the end of the match so far: the first piece is anchored at the
// start unless a star opens the pattern, the last at the end unless one closes it, and middle
// pieces take their leftmost occurrence after at.
bool pattern_matches(const Pattern& pattern, std::string_view text) {
  // No pieces: anything matches when the pattern starts with a star, otherwise only the empty
  // text.
  if (pattern.pieces.empty()) return pattern.leading_star || text.empty();
  std::size_t at = 0;
  for (std::size_t i = 0; i < pattern.pieces.size(); ++i) {
    const std::string& piece = pattern.pieces[i];
    bool first = i == 0;
    bool last = i + 1 == pattern.pieces.size();
    if (first && !pattern.leading_star) {
      if (text.substr(0, piece.size()) != piece) return false;
      at = piece.size();
    } else if (last && !pattern.trailing_star) {
      // The last piece must sit at the very end, after everything matched so far.
      if (text.size() < at + piece.size() || text.substr(text.size() - piece.size()) != piece) return false;
      // Reached only after the size test, which keeps the last piece from reusing characters of
      // earlier ones: "a*a" against "a" fails because 1 < 1 + 1.
      at = text.size();
    } else {
      std::size_t found = text.find(piece, at);
      if (found == std::string_view::npos) return false;
      at = found + piece.size();
    }
    // A single piece with no stars took the prefix branch, so this demands equality: "main"
    // matches "main" but not "mainx".
    if (last && !pattern.trailing_star && at != text.size()) return false;
  }
  return true;
}

// The "core" group holds no permissions, only a default set naming each "core:" group's default
// set; every shell group gets its allow-/deny- pairs.
PermissionCatalogue shell_permission_catalogue() {
  PermissionCatalogue catalogue;
  PermissionGroup& core = catalogue.groups["core"];
  core.default_set.identifier = "default";
  for (const GroupCommands& g : shell_groups()) {
    PermissionGroup& group = catalogue.groups[std::string(g.group)];
    group.default_set.identifier = "default";
    auto add = [&](std::string_view command, bool in_default) {
      std::string name = kebab(command);
      group.permissions["allow-" + name].commands_allow.emplace_back(command);
      group.permissions["deny-" + name].commands_deny.emplace_back(command);
      if (in_default) group.default_set.permissions.push_back("allow-" + name);
    };
    for (std::string_view c : g.defaults) add(c, true);
    for (std::string_view c : g.others) add(c, false);
    // Only "core:" groups join it, so autostart and updater commands are unreachable from
    // "core:default".
    if (g.group.substr(0, 5) == "core:") core.default_set.permissions.push_back(std::string(g.group) + ":default");
  }
  // The same map entry the loop made for "opener", so its default set becomes allow-open-url,
  // allow-reveal-item-in-dir and this scope-only allow-default-urls.
  PermissionGroup& opener = catalogue.groups["opener"];
  opener.permissions["allow-default-urls"].scope.allow = default_opener_urls();
  opener.default_set.permissions.push_back("allow-default-urls");
  return catalogue;
}

PermissionTable build_permission_table() {
  PermissionTable table;
  table.catalogue = shell_permission_catalogue();

  // The one grant shared by every key: window labels only, no webview patterns or scope_id, and
  // the local origin.
  CommandGrant grant;
  for (std::string_view label : {"content", "main", "settings", "sidebar"}) grant.windows.push_back(must_compile(label));
  grant.origin.kind = OriginKind::kLocal;

  std::vector<Resolved> resolved;
  // Example: "core:default" reaches "core:app:default", which yields allow-version and the rest,
  // each recorded with group "core:app".
  for (std::string_view granted : {"core:default", "opener:default"}) {
    resolve_member(table.catalogue, "", granted, resolved, 0);
  }
  // A command reached by two routes still gets one grant per map.
  std::set<std::string> allowed_keys;
  std::set<std::string> denied_keys;
  for (const Resolved& r : resolved) {
    // Group "core:app" with command "version" gives the key "plugin:app|version".
    std::string prefix = "plugin:" + std::string(key_group(r.group)) + "|";
    for (const std::string& c : r.permission->commands_allow) {
      if (allowed_keys.insert(prefix + c).second) table.allowed[prefix + c].push_back(grant);
    }
    for (const std::string& c : r.permission->commands_deny) {
      if (denied_keys.insert(prefix + c).second) table.denied[prefix + c].push_back(grant);
    }
    // A permission without commands widens its group's global scope.
    if (r.permission->commands_allow.empty() && r.permission->commands_deny.empty()) {
      // Here opener's allow-default-urls adds its four URL entries to the "opener" global scope.
      Scope& scope = table.global_scopes[std::string(key_group(r.group))];
      scope.allow.insert(scope.allow.end(), r.permission->scope.allow.begin(), r.permission->scope.allow.end());
      scope.deny.insert(scope.deny.end(), r.permission->scope.deny.begin(), r.permission->scope.deny.end());
    }
  }
  return table;
}

// Function-local static: built once on the first call, with concurrent first callers waiting for
// that build.
const PermissionTable& built_in_permissions() {
  static const PermissionTable table = build_permission_table();
  return table;
}

std::optional<std::vector<CommandGrant>> resolve_access(const PermissionTable& table, std::string_view key,
                                                        std::string_view window, std::string_view webview,
                                                        const CallerOrigin& origin) {
  // A grant applies only when its origin kind equals the caller's and, for a remote caller, its
  // URL pattern is present and matches; then a match on either the webview label or the window
  // label is enough.
  auto applies = [&](const CommandGrant& grant) {
    if (grant.origin.kind != origin.kind) return false;
    if (origin.kind == OriginKind::kRemote && !(grant.origin.url && pattern_matches(*grant.origin.url, origin.url))) {
      return false;
    }
    for (const Pattern& p : grant.webviews) {
      if (pattern_matches(p, webview)) return true;
    }
    for (const Pattern& p : grant.windows) {
      if (pattern_matches(p, window)) return true;
    }
    return false;
  };
  auto grants_for = [&](const std::map<std::string, std::vector<CommandGrant>>& map) {
    std::vector<CommandGrant> out;
    if (auto it = map.find(std::string(key)); it != map.end()) {
      for (const CommandGrant& g : it->second) {
        if (applies(g)) out.push_back(g);
      }
    }
    return out;
  };
  // Denial wins: one applying deny grant refuses the call even when allow grants apply too.
  if (!grants_for(table.denied).empty()) return std::nullopt;
  auto allowed = grants_for(table.allowed);
  // A key absent from allowed, such as any autostart command, or one with no applying grant, is
  // refused as well.
  if (allowed.empty()) return std::nullopt;
  return allowed;
}

// Keyed by the short group name, such as "opener"; nullptr when no command-less permission filled
// one.
const Scope* global_scope(const PermissionTable& table, std::string_view group) {
  auto it = table.global_scopes.find(std::string(group));
  return it == table.global_scopes.end() ? nullptr : &it->second;
}

const Scope* command_scope(const PermissionTable& table, std::uint64_t id) {
  auto it = table.command_scopes.find(id);
  return it == table.command_scopes.end() ? nullptr : &it->second;
}

}  // namespace plink
