// A whole-stream Brotli decode for the bundle fuzzers to compare the page reader with: all input in one call,
// the output grown as needed. A damaged stream may expand a great deal; past `limit` bytes the decode is
// given up, and the caller skips the input (the reader would expand it just as far).
#pragma once

#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace plink::fuzz {

enum class Expansion { kDecoded, kDamaged, kTooLarge };

struct ReferenceDecode {
  Expansion outcome = Expansion::kDamaged;
  std::vector<std::uint8_t> bytes;  // kDecoded: the whole file
};

inline ReferenceDecode reference_decode(std::span<const std::uint8_t> stream, std::size_t limit) {
  struct Destroy {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
  };
  std::unique_ptr<BrotliDecoderState, Destroy> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  ReferenceDecode out;
  if (!state) return out;
  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  for (;;) {
    std::size_t avail_out = 0;
    BrotliDecoderResult rc = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, nullptr,
                                                           nullptr);
    // Output is taken from the decoder's own buffer, which holds what the last call produced.
    std::size_t produced = 0;
    const std::uint8_t* piece = BrotliDecoderTakeOutput(state.get(), &produced);
    out.bytes.insert(out.bytes.end(), piece, piece + produced);
    while (BrotliDecoderHasMoreOutput(state.get())) {
      produced = 0;
      piece = BrotliDecoderTakeOutput(state.get(), &produced);
      out.bytes.insert(out.bytes.end(), piece, piece + produced);
    }
    if (out.bytes.size() > limit) {
      out.outcome = Expansion::kTooLarge;
      out.bytes.clear();
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      out.outcome = avail_in == 0 ? Expansion::kDecoded : Expansion::kDamaged;
      if (out.outcome != Expansion::kDecoded) out.bytes.clear();
      return out;
    }
    if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // An error, or more input needed when all of it was given: truncated.
      out.bytes.clear();
      return out;
    }
  }
}

// Damage made by the input: its first byte cuts the stream to that many 256ths of its length (0: no cut),
// then each three bytes flip bits: a position (two bytes, taken modulo the length) and the mask.
inline std::vector<std::uint8_t> damaged(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> edits) {
  std::vector<std::uint8_t> out(stream.begin(), stream.end());
  if (out.empty()) return out;
  std::size_t i = 0;
  // The first byte chooses a cut: 0 keeps the whole stream.
  if (!edits.empty()) {
    const std::size_t cut = edits[0];
    if (cut != 0) out.resize(out.size() * cut / 256);
    i = 1;
  }
  for (; i + 2 < edits.size() && !out.empty(); i += 3) {
    const std::size_t at = (std::size_t{edits[i]} << 8 | edits[i + 1]) % out.size();
    out[at] ^= edits[i + 2];
  }
  return out;
}

}  // namespace plink::fuzz
