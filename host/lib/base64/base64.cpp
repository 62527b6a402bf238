/*
 * Encodes bytes to padded Base64 and decodes only canonical Base64, through a 256-entry reverse
 * table built at compile time. The table maps each alphabet character to its 6-bit value and every
 * other byte, '=' included, to kInvalid. The decoder validates the whole text first and only then
 * accumulates bits, so a failure never returns partial bytes.
 */
#include "host/lib/base64/base64.h"

#include <array>

namespace plink::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<std::uint8_t, 256> kTable = make_table();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Every started group of three bytes yields four characters, padding included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte 0x41 gives n = 0x410000, so symbols 16 and 16 ("QQ") followed by "==".
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Checks in this order: any byte outside the alphabet (a "=" before the trailing "=" run included),
// then the symbol count (a remainder of 1 cannot encode a byte), then the amount of padding, then
// non-zero bits left over in the last symbol.
plink::Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kTable[c] == kInvalid) {
      return plink::make_error("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
  }
  const std::size_t tail = symbols % 4;
  if (tail == 1) return plink::make_error("Invalid input length: " + std::to_string(symbols));
  const std::size_t padding = text.size() - symbols;
  const std::size_t wanted_padding = tail == 0 ? 0 : 4 - tail;
  if (padding != wanted_padding) return plink::make_error("Invalid padding");
  if (tail != 0) {
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    // Two final symbols carry 12 bits, of which 8 are used, leaving the low 4 bits of the last
    // symbol spare; three symbols carry 18 bits, with 2 spare.
    const std::uint8_t unused_bits = tail == 2 ? 0x0f : 0x03;
    if ((kTable[last] & unused_bits) != 0) {
      return plink::make_error("Invalid last symbol " + std::to_string(last) + ", offset " +
                               std::to_string(symbols - 1) + ".");
    }
  }

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    // For "QQ" the first symbol gives acc 16 and 6 bits, and the second gives acc 1040 and 12
    // bits. 8 of them are taken, pushing 1040 >> 4 = 65, and the 4 zero bits left are masked away.
    acc = (acc << 6) | kTable[static_cast<unsigned char>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1U << bits) - 1;
    }
  }
  return out;
}

}  // namespace plink::base64
