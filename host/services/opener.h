// The default-browser opener: its facility, the page-callable open command and the host's own opening.
// Any thread.
#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/config/permissions.h"
#include "host/contracts/app.h"

namespace plink {

// Placed by the facility: the URL patterns a page may open, compiled from the "opener" global scope.
struct OpenerState {
  std::vector<Pattern> allowed_urls;
};

Facility opener_facility();

// The host's own opening of a URL with the default handler; success or the opener's failure text.
Status open_with_opener(App& app, std::string_view url);

// "plugin:opener|open_url" {url, with?}: refused unless the URL matches the opener's scope.
Result<nlohmann::ordered_json> opener_open_url(App& app, const nlohmann::json* payload);

// The opener's scope patterns from a global scope's allow list ({"url": pattern} entries).
std::vector<Pattern> opener_scope_patterns(const Scope* scope);

}  // namespace plink
