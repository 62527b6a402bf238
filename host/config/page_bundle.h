// The local pages built into the executable, and the reader that decompresses one per request.
//
// Threads: any; the bundle is constant and every read decompresses into a buffer of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace plink {

// One file: its key ("/" + path relative to the page folder) and its Brotli stream.
struct PageEntry {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

// The constant table emitted by the bundler; entries are sorted by key, byte-wise.
struct PageBundle {
  std::span<const PageEntry> entries;
};

// Exact, case-sensitive lookup by binary search over the sorted table.
constexpr const PageEntry* find_page_entry(const PageBundle& bundle, std::string_view key) {
  std::size_t lo = 0;
  std::size_t hi = bundle.entries.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int order = bundle.entries[mid].key.compare(key);
    if (order == 0) return &bundle.entries[mid];
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// The decompressed bytes of the entry, or nothing when the key is absent or its stream does not
// decompress to the end (damaged, truncated, or followed by stray bytes).
std::optional<std::vector<std::uint8_t>> read_page(const PageBundle& bundle, std::string_view key);

// The pages of src/ as they were at build time.
const PageBundle& built_in_pages();

}  // namespace plink
