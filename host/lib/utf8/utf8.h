// UTF-8: clean-up for text that comes from outside (HTTP headers, library and system messages), and
// validation of a stream of pieces (the run log). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plink::utf8 {

// The text with each maximal ill-formed subsequence replaced by U+FFFD, as the Unicode standard recommends
// and as a conversion to a scalar-value string does; valid input comes back unchanged.
std::string to_valid(std::string_view text);

// Validation: no overlong forms, no surrogates, nothing above U+10FFFF, and no sequence left open at the
// end. A sequence may straddle two pieces. One validator per stream.
class Validator {
 public:
  enum class Engine { kBest, kScalar };
  // kBest: 32 bytes at a time where the processor has AVX2, else byte by byte; both give the same verdicts.
  explicit Validator(Engine engine = Engine::kBest);

  // False once an error has been found (then for good). The vector engine judges whole blocks of 32 bytes,
  // so an error among the last bytes fed may show only at a later feed or at finish().
  bool feed(const std::uint8_t* data, std::size_t size);
  // Whether the whole stream was valid; call once, after the last piece.
  bool finish();

 private:
  bool feed_scalar(const std::uint8_t* data, std::size_t size);
  bool feed_blocks(const std::uint8_t* data, std::size_t size);

  bool vector_ = false;
  bool failed_ = false;
  // Scalar state: continuation bytes still due and the range the next one must fall in.
  int need_ = 0;
  std::uint8_t lo_ = 0x80;
  std::uint8_t hi_ = 0xBF;
  // Vector state: the previous 32-byte block, the bytes of an unfinished block, and whether the previous
  // block ended inside a sequence.
  alignas(32) std::uint8_t prev_[32] = {};
  alignas(32) std::uint8_t staged_[32] = {};
  std::size_t staged_size_ = 0;
  bool prev_incomplete_ = false;
};

// One text as a whole.
bool is_valid(const std::uint8_t* data, std::size_t size, Validator::Engine engine = Validator::Engine::kBest);

}  // namespace plink::utf8
