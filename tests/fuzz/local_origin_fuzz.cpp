// The local origin's request handler against the real bundle, or a copy with one entry damaged. Input: a
// flags byte (bit 0: the URL starts with the local origin; bit 1: damage an entry), then when damaging the
// entry's index, the length of the damage and the damage itself; the rest is the URL.
//
// Whatever the URL, the answer is a whole file of the bundle as a whole-stream decode gives it, with the two
// headers; a 500 only when "/index.html" itself does not decode. The content type of a path ending in ".svg"
// never depends on the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/config/local_origin.h"
#include "tests/fuzz/brotli_reference.h"

namespace {

constexpr std::size_t kExpansionLimit = std::size_t{8} << 20;

bool starts_with(const std::vector<std::uint8_t>& body, std::string_view prefix) {
  return std::string_view(reinterpret_cast<const char*>(body.data()), body.size()).starts_with(prefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  std::span<const std::uint8_t> rest(data + 1, size - 1);

  const plink::PageBundle& real = plink::built_in_pages();
  std::vector<plink::PageEntry> entries(real.entries.begin(), real.entries.end());
  std::vector<std::uint8_t> damage_target;
  if (flags & 2) {
    if (rest.size() < 2) return 0;
    const std::size_t index = rest[0] % entries.size();
    const std::size_t length = std::min<std::size_t>(rest[1], rest.size() - 2);
    damage_target = plink::fuzz::damaged(entries[index].data, rest.subspan(2, length));
    entries[index].data = damage_target;
    rest = rest.subspan(2 + length);
  }
  const plink::PageBundle bundle{entries};

  // What each entry decodes to, by the reference.
  std::vector<plink::fuzz::ReferenceDecode> decoded;
  bool index_decodes = false;
  for (const plink::PageEntry& e : entries) {
    decoded.push_back(plink::fuzz::reference_decode(e.data, kExpansionLimit));
    if (decoded.back().outcome == plink::fuzz::Expansion::kTooLarge) return 0;
    if (e.key == "/index.html") index_decodes = decoded.back().outcome == plink::fuzz::Expansion::kDecoded;
  }

  const std::string_view tail(reinterpret_cast<const char*>(rest.data()), rest.size());
  const std::string url = (flags & 1) ? std::string(plink::kLocalOrigin) + std::string(tail) : std::string(tail);
  const plink::LocalResponse answer = plink::answer_local_request(bundle, plink::kLocalOrigin, url);

  if (answer.headers.size() != 2 || answer.headers[0].first != "Content-Type" || answer.headers[0].second.empty() ||
      answer.headers[1].first != "Access-Control-Allow-Origin" || answer.headers[1].second != plink::kLocalOrigin) {
    __builtin_trap();
  }
  if (answer.status == 200) {
    bool whole_file = false;
    for (const auto& d : decoded) {
      whole_file = whole_file || (d.outcome == plink::fuzz::Expansion::kDecoded && d.bytes == answer.body);
    }
    if (!whole_file) __builtin_trap();
  } else if (answer.status == 500) {
    if (index_decodes || answer.headers[0].second != "text/plain" || !starts_with(answer.body, "asset not found: ")) {
      __builtin_trap();
    }
  } else if (answer.status == 404) {
    // Only a request outside the local origin is refused, and nothing of the bundle goes with the refusal.
    if (url.starts_with(std::string(plink::kLocalOrigin) + "/") || answer.headers[0].second != "text/plain" ||
        !starts_with(answer.body, "not a local-origin request")) {
      __builtin_trap();
    }
  } else {
    __builtin_trap();
  }

  // The type alone, with the URL's own bytes as a body.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const std::string_view type = plink::local_content_type(path, rest);
  if (type.empty()) __builtin_trap();
  if (path.ends_with(".svg") && type != "image/svg+xml") __builtin_trap();
  return 0;
}
