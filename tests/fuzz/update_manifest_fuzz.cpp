// The update server's body through the manifest reader. nlohmann's own validator is the reference for what
// is JSON; the nesting is measured on the text, so a tree of the wrong depth or a refusal of a valid text
// within the depth limit is a fault. Then the manifest rules run on every tree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/services/update_manifest.h"

namespace {

// The deepest nesting of arrays and objects in a text that is JSON.
std::size_t text_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

std::size_t tree_depth(const plink::JsonNode& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const plink::JsonNode*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (node->kind == plink::JsonNode::Kind::kScalar) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : node->values) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = plink::parse_json_tree(text);
  // nlohmann's validator stops at a NUL byte as at the end of the input; JSON text holds none.
  const bool is_json = text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
  if (!is_json) {
    if (tree) __builtin_trap();
    return 0;
  }
  const std::size_t depth = text_depth(text);
  if (depth > plink::kMaxJsonDepth) {
    if (tree || tree.failure() != plink::JsonTreeFailure::kTooDeep) __builtin_trap();
    return 0;
  }
  if (!tree || tree_depth(*tree) != depth) __builtin_trap();
  auto manifest = plink::read_update_manifest(*tree);
  if (!manifest && manifest.error().empty()) __builtin_trap();
  return 0;
}
