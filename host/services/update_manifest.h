// The update server's manifest: a JSON walk that keeps duplicate keys visible, then the manifest's rules. Any thread.
#pragma once

#include <cstddef>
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

  JsonNode() = default;
  JsonNode(JsonNode&&) noexcept = default;
  JsonNode& operator=(JsonNode&&) noexcept = default;
  // A copy would recurse once per level; nothing needs one.
  JsonNode(const JsonNode&) = delete;
  JsonNode& operator=(const JsonNode&) = delete;
  // Frees the descendants from a work list: a tree as deep as its text must not recurse as deep.
  ~JsonNode();
};

// The deepest nesting of arrays and objects the reader builds; a manifest needs three levels.
inline constexpr std::size_t kMaxJsonDepth = 512;

enum class JsonTreeFailure {
  kNotJson,  // the text is not one JSON value
  kTooDeep,  // arrays and objects nest deeper than kMaxJsonDepth
};

Result<JsonNode, JsonTreeFailure> parse_json_tree(std::string_view text);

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
