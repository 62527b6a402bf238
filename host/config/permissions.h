// Which shell commands ("plugin:" + group + "|" + command) a page may call, from which window and origin.
// Built once with the application context; read-only afterwards, so any thread may read it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/lib/result.h"

namespace plink {

// A wildcard pattern: "*" matches any run of characters, everything else only itself.
struct Pattern {
  std::string text;
  std::vector<std::string> pieces;  // the literal runs between the stars
  bool leading_star = false;
  bool trailing_star = false;
};

Result<Pattern> compile_pattern(std::string_view text);
bool pattern_matches(const Pattern& pattern, std::string_view text);

enum class OriginKind { kLocal, kRemote };

struct GrantOrigin {
  OriginKind kind = OriginKind::kLocal;
  std::optional<Pattern> url;  // kRemote only
};

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<Pattern> windows;
  std::vector<Pattern> webviews;
  GrantOrigin origin;
};

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Permission {
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  Scope scope;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> permissions;  // members in the group's own namespace, or "group:set" names
};

struct PermissionGroup {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

struct PermissionCatalogue {
  std::map<std::string, PermissionGroup> groups;
};

struct PermissionTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;
  PermissionCatalogue catalogue;
};

// The calling page: served from the local origin, or a remote page with its URL.
struct CallerOrigin {
  OriginKind kind = OriginKind::kLocal;
  std::string url;
};

// The grants that apply to the call, or none when it is refused.
std::optional<std::vector<CommandGrant>> resolve_access(const PermissionTable& table, std::string_view key,
                                                        std::string_view window, std::string_view webview,
                                                        const CallerOrigin& origin);

const Scope* global_scope(const PermissionTable& table, std::string_view group);
const Scope* command_scope(const PermissionTable& table, std::uint64_t id);

// The shell's permission catalogue: every group with its permissions and default set.
PermissionCatalogue shell_permission_catalogue();
// The program's table: the default sets of "core" and "opener", for the four windows, local pages only.
PermissionTable build_permission_table();
// Built on first use and kept for the whole process.
const PermissionTable& built_in_permissions();

}  // namespace plink
