// The update server's manifest: a JSON walk that keeps duplicate keys visible, then the manifest's rules. Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/lib/result.h"
#include "host/lib/rfc3339/rfc3339.h"
#include "host/lib/semver/semver.h"

namespace plink {

// A JSON value whose objects keep every member in document order, duplicates included.
struct JsonNode {
  enum class Kind { kScalar, kArray, kObject };
  Kind kind = Kind::kScalar;
  nlohmann::json scalar;             // kScalar: null, boolean, number or string
  std::vector<std::string> keys;     // kObject: member names, in order
  std::vector<JsonNode> values;      // kObject: member values; kArray: the items
};

// None when the text is not one JSON value.
std::optional<JsonNode> parse_json_tree(std::string_view text);

struct ManifestPlatformEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  semver::Version version;  // leading "v" characters removed
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  std::optional<std::map<std::string, ManifestPlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// The JSON reader's messages for a document of the wrong shape ("missing field `version`", ...).
Result<UpdateManifest> read_update_manifest(const JsonNode& document);

}  // namespace plink
