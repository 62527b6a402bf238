// Any bytes: the vector engine, fed in uneven pieces, agrees with the byte-by-byte one.
#include <cstddef>
#include <cstdint>

#include "host/lib/utf8/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool scalar = plink::utf8::is_valid(data, size, plink::utf8::Validator::Engine::kScalar);
  if (plink::utf8::is_valid(data, size) != scalar) __builtin_trap();
  plink::utf8::Validator pieces;
  bool ok = true;
  // Piece sizes taken from the data itself.
  for (std::size_t at = 0; at < size && ok;) {
    std::size_t step = 1 + data[at] % 45;
    if (step > size - at) step = size - at;
    ok = pieces.feed(data + at, step);
    at += step;
  }
  if ((ok && pieces.finish()) != scalar) __builtin_trap();
  return 0;
}
