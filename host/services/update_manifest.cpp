/*
 * Parses update-server manifest text into a JsonNode tree through nlohmann's SAX interface, then
 * checks that tree against the manifest's rules to fill an UpdateManifest. TreeBuilder receives
 * the parser's events and keeps a stack of the arrays and objects still open, appending each new
 * value to the innermost one, so repeated object keys stay as separate members. parse_json_tree
 * runs first and its tree is then passed to read_update_manifest. That function walks the root
 * object's members in order with the read_* helpers, whose failures follow the pattern "invalid
 * type: …, expected …" or name a missing or duplicate field.
 */
#include "host/services/update_manifest.h"

#include <cstdio>
#include <utility>

#include "host/lib/url/url.h"

namespace plink {
namespace {

// Builds a JsonNode tree; nlohmann's own DOM would silently keep only the last of two equal keys.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  // Each scalar event becomes a scalar node through place; returning true lets the parse go on.
  bool null() { return place(json(nullptr)); }
  bool boolean(bool v) { return place(json(v)); }
  bool number_integer(json::number_integer_t v) { return place(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return place(json(v)); }
  // The number's source text is ignored; only the parsed double is kept.
  bool number_float(json::number_float_t v, const json::string_t&) { return place(json(v)); }
  bool string(json::string_t& v) { return place(json(std::move(v))); }
  // Returning false here stops sax_parse, which then reports failure, and the caller turns that
  // into kNotJson.
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(JsonNode::Kind::kObject); }
  // The key goes on the innermost open object, and its value arrives as the next event and lands
  // in values, so keys[i] always pairs with values[i].
  bool key(json::string_t& k) {
    open_.back()->keys.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonNode::Kind::kArray); }
  bool end_array() { return close(); }
  // Returning false makes sax_parse fail; too_deep stays false, so the caller reports kNotJson.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  JsonNode root;
  // Set only by open when the depth limit stops the parse; it tells kTooDeep apart from kNotJson.
  bool too_deep = false;

 private:
  // With no container open, the node becomes the root; otherwise it joins the innermost container.
  // The returned reference is where the node now lives, which open keeps as a pointer.
  JsonNode& add(JsonNode node) {
    if (open_.empty()) {
      root = std::move(node);
      return root;
    }
    // Only the innermost open node grows, so the pointers to its ancestors stay valid.
    open_.back()->values.push_back(std::move(node));
    return open_.back()->values.back();
  }
  bool place(json value) {
    JsonNode node;
    node.scalar = std::move(value);
    add(std::move(node));
    return true;
  }
  bool open(JsonNode::Kind kind) {
    // With 512 containers already open, the 513th start fails: 513 opening brackets in a row give
    // kTooDeep, while 512 are accepted.
    if (open_.size() >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    JsonNode node;
    node.kind = kind;
    open_.push_back(&add(std::move(node)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  // The containers currently open, outermost first; its size is the current nesting depth.
  std::vector<JsonNode*> open_;
};

// Adds a backslash before each quote or backslash and wraps the result in quotes: a"b becomes
// "a\"b".
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// How the JSON reader names an unexpected value.
std::string describe(const JsonNode& node) {
  if (node.kind == JsonNode::Kind::kArray) return "sequence";
  if (node.kind == JsonNode::Kind::kObject) return "map";
  const auto& v = node.scalar;
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  // Unsigned is tested before signed because nlohmann's is_number_integer is also true for
  // unsigned values.
  if (v.is_number_unsigned()) return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
  if (v.is_number_integer()) return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  return "string " + quoted(v.get<std::string>());
}

// For example, the number 5 where a string belongs gives "invalid type: integer `5`, expected a
// string".
Error invalid_type(const JsonNode& node, std::string_view expected) {
  return Error{"invalid type: " + describe(node) + ", expected " + std::string(expected)};
}

bool is_null(const JsonNode& node) { return node.kind == JsonNode::Kind::kScalar && node.scalar.is_null(); }
bool is_string(const JsonNode& node) { return node.kind == JsonNode::Kind::kScalar && node.scalar.is_string(); }

Result<std::string> read_string(const JsonNode& node) {
  if (!is_string(node)) return invalid_type(node, "a string");
  return node.scalar.get<std::string>();
}

// The text must parse as a URL, but the text as written is returned, not the parsed form.
Result<std::string> read_url(const JsonNode& node) {
  auto text = read_string(node);
  if (!text) return text;
  auto parsed = url::parse_url(*text);
  if (!parsed) return parsed.failure();
  return text;
}

Error duplicate(std::string_view field) { return Error{"duplicate field `" + std::string(field) + "`"}; }
Error missing(std::string_view field) { return Error{"missing field `" + std::string(field) + "`"}; }

// Keys other than url and signature are ignored; each of the two must appear exactly once.
Result<ManifestPlatformEntry> read_platform_entry(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::kObject) return invalid_type(node, "a platform entry with url and signature");
  std::optional<std::string> url;
  std::optional<std::string> signature;
  for (std::size_t i = 0; i < node.keys.size(); ++i) {
    const std::string& key = node.keys[i];
    if (key == "url") {
      if (url) return duplicate(key);
      auto v = read_url(node.values[i]);
      if (!v) return v.failure();
      url = std::move(*v);
    } else if (key == "signature") {
      if (signature) return duplicate(key);
      auto v = read_string(node.values[i]);
      if (!v) return v.failure();
      signature = std::move(*v);
    }
  }
  if (!url) return missing("url");
  if (!signature) return missing("signature");
  return ManifestPlatformEntry{std::move(*url), std::move(*signature)};
}

using Platforms = std::map<std::string, ManifestPlatformEntry>;

// A null value yields no map, which differs from an empty object, which yields an empty map. If a
// platform key repeats, every entry is still checked, but insert_or_assign keeps only the last
// one.
Result<std::optional<Platforms>> read_platforms(const JsonNode& node) {
  if (is_null(node)) return std::optional<Platforms>();
  if (node.kind != JsonNode::Kind::kObject) return invalid_type(node, "a map");
  Platforms out;
  for (std::size_t i = 0; i < node.keys.size(); ++i) {
    auto entry = read_platform_entry(node.values[i]);
    if (!entry) return entry.failure();
    out.insert_or_assign(node.keys[i], std::move(*entry));
  }
  return std::optional<Platforms>(std::move(out));
}

// Null gives an empty optional; any other value must be a string.
Result<std::optional<std::string>> read_optional_string(const JsonNode& node) {
  if (is_null(node)) return std::optional<std::string>();
  auto v = read_string(node);
  if (!v) return v.failure();
  return std::optional<std::string>(std::move(*v));
}

}  // namespace

JsonNode::~JsonNode() {
  if (values.empty()) return;
  // Each node taken from the list hands its children to the list first, so every destructor that runs
  // here finds no children left.
  std::vector<JsonNode> pending = std::move(values);
  while (!pending.empty()) {
    JsonNode node = std::move(pending.back());
    pending.pop_back();
    // The children move into the work list, so the node destroyed at the end of this iteration has
    // no values left and its destructor returns at once.
    for (JsonNode& child : node.values) pending.push_back(std::move(child));
    node.values.clear();
  }
}

Result<JsonNode, JsonTreeFailure> parse_json_tree(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input, which would accept "{}\0garbage"; JSON
  // text holds none anywhere (in strings it must be escaped).
  if (text.find('\0') != std::string_view::npos) return JsonTreeFailure::kNotJson;
  TreeBuilder builder;
  // Any failure, including one forced by a builder callback returning false, ends here; too_deep
  // alone decides which kind is reported.
  if (!nlohmann::json::sax_parse(text, &builder)) {
    return builder.too_deep ? JsonTreeFailure::kTooDeep : JsonTreeFailure::kNotJson;
  }
  return std::move(builder.root);
}

Result<UpdateManifest> read_update_manifest(const JsonNode& document) {
  if (document.kind != JsonNode::Kind::kObject) return invalid_type(document, "an update manifest object");
  UpdateManifest m;
  bool have_version = false, have_notes = false, have_date = false, have_platforms = false;
  // Members are read in document order, so the first fault in the text is the one reported.
  for (std::size_t i = 0; i < document.keys.size(); ++i) {
    const std::string& key = document.keys[i];
    const JsonNode& value = document.values[i];
    // "name" is read as the version, and the two share one flag, so a document holding both fails
    // with a duplicate "version".
    if (key == "version" || key == "name") {
      if (have_version) return duplicate("version");
      have_version = true;
      auto text = read_string(value);
      if (!text) return text.failure();
      // Leading "v" characters are removed before parsing, so "v1.2.3" reads as 1.2.3.
      auto version = semver::parse(semver::strip_leading_v(*text));
      if (!version) return version.failure();
      m.version = std::move(*version);
    } else if (key == "notes") {
      if (have_notes) return duplicate(key);
      have_notes = true;
      auto notes = read_optional_string(value);
      if (!notes) return notes.failure();
      m.notes = std::move(*notes);
    } else if (key == "pub_date") {
      if (have_date) return duplicate(key);
      have_date = true;
      auto text = read_optional_string(value);
      if (!text) return text.failure();
      // A null pub_date leaves the date unset instead of failing.
      if (*text) {
        auto date = rfc3339::parse(**text);
        if (!date) return Error{"invalid value for `pub_date`: " + date.error()};
        m.pub_date = *date;
      }
    } else if (key == "platforms") {
      if (have_platforms) return duplicate(key);
      have_platforms = true;
      auto platforms = read_platforms(value);
      if (!platforms) return platforms.failure();
      m.platforms = std::move(*platforms);
    } else if (key == "url") {
      // The optional itself serves as the seen-flag, because a failed read returns before anything
      // is stored.
      if (m.url) return duplicate(key);
      auto url = read_url(value);
      if (!url) return url.failure();
      m.url = std::move(*url);
    } else if (key == "signature") {
      if (m.signature) return duplicate(key);
      auto signature = read_string(value);
      if (!signature) return signature.failure();
      m.signature = std::move(*signature);
    }
  }
  if (!have_version) return missing("version");
  // A top-level url and signature are needed only when there is no platforms map; "platforms":
  // null counts as having none.
  if (!m.platforms) {
    if (!m.url) return Error{"the `url` field was not set on the updater response"};
    if (!m.signature) return Error{"the `signature` field was not set on the updater response"};
  }
  return m;
}

}  // namespace plink
