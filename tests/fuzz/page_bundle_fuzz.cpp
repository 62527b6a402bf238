// read_page on damaged Brotli streams. With the first byte odd the input damages one of the real bundle's
// entries (the second byte picks it, the rest is the damage); otherwise the rest is the stream itself. The
// reader feeds its decoder in pieces and must agree with a whole-stream decode: the same bytes, or nothing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/config/page_bundle.h"
#include "tests/fuzz/brotli_reference.h"

namespace {

// Far above the largest page; see reference_decode.
constexpr std::size_t kExpansionLimit = std::size_t{8} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const plink::PageBundle& real = plink::built_in_pages();
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  std::vector<std::uint8_t> stream;
  if (data[0] & 1) {
    stream = plink::fuzz::damaged(real.entries[data[1] % real.entries.size()].data, rest);
  } else {
    stream.assign(rest.begin(), rest.end());
  }
  const auto expected = plink::fuzz::reference_decode(stream, kExpansionLimit);
  if (expected.outcome == plink::fuzz::Expansion::kTooLarge) return 0;

  const plink::PageEntry entry{"/page.html", stream};
  const plink::PageBundle bundle{std::span(&entry, 1)};
  const auto page = plink::read_page(bundle, "/page.html");
  if (page.has_value() != (expected.outcome == plink::fuzz::Expansion::kDecoded)) __builtin_trap();
  if (page && *page != expected.bytes) __builtin_trap();
  if (plink::read_page(bundle, "/Page.html")) __builtin_trap();
  return 0;
}
