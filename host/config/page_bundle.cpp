/*
 * Decompresses one bundled page per call: the entry is found by key, its Brotli stream is fed to a
 * fresh decoder in pieces of at most kPiece bytes, and output is drained through a stack window of
 * the same size into a growing vector. No state is shared between calls, so each read owns its
 * decoder and buffer.
 */
#include "host/config/page_bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "plink_pages.h"

namespace plink {
namespace {

constexpr std::size_t kPiece = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> read_page(const PageBundle& bundle, std::string_view key) {
  const PageEntry* entry = find_page_entry(bundle, key);
  if (entry == nullptr) return std::nullopt;
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  const std::span<const std::uint8_t> data = entry->data;
  std::vector<std::uint8_t> result;
  result.reserve(data.size());
  std::uint8_t window[kPiece];
  std::size_t fed = 0;  // bytes of data handed to the decoder so far
  const std::uint8_t* next_in = data.data();
  // Starts with no input, so the first call asks for more and the loop hands over the first piece;
  // a 10000-byte stream goes in as 4096, 4096 and 1808 bytes.
  std::size_t avail_in = 0;

  for (;;) {
    std::uint8_t* next_out = window;
    std::size_t avail_out = kPiece;
    const BrotliDecoderResult status =
        BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Output is kept whatever the result; on NEEDS_MORE_OUTPUT the window was full and the loop
    // calls again with it emptied.
    result.insert(result.end(), window, next_out);
    switch (status) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the bundler wrote.
        if (avail_in != 0 || fed != data.size()) return std::nullopt;
        return result;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: {
        if (fed == data.size()) return std::nullopt;  // truncated
        const std::size_t piece = std::min(kPiece, data.size() - fed);
        next_in = data.data() + fed;
        avail_in = piece;
        fed += piece;
        break;
      }
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

const PageBundle& built_in_pages() { return pages::built_in; }

}  // namespace plink
