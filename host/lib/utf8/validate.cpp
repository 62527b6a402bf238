#include "host/lib/utf8/utf8.h"

#include <algorithm>
#include <cstring>

// The vector engine is built where it was measured and tested: x86-64 Linux with GCC or Clang.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#include <immintrin.h>
#define PLINK_UTF8_AVX2 1
#endif

namespace plink::utf8 {
namespace {

#if PLINK_UTF8_AVX2
// The byte-pair classification of Keiser and Lemire ("Validating UTF-8 in less than one instruction per
// byte", 2021): each pair (previous byte, byte) is looked up by three nibbles; a bit left in all three
// lookups is an error. Longer sequences are checked by where third and fourth bytes must be.
constexpr std::uint8_t kTooShort = 1 << 0;   // lead or ASCII, then a lead or ASCII where a continuation is due
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF then a continuation
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1 then a continuation
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // continuation, continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

__attribute__((target("avx2"))) inline __m256i table(const std::uint8_t (&t)[16]) {
  __m128i lane = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
  return _mm256_broadcastsi128_si256(lane);
}

__attribute__((target("avx2"))) inline __m256i high_nibbles(__m256i v) {
  return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The block shifted by n bytes, the previous block's last n bytes in front.
template <int N>
__attribute__((target("avx2"))) inline __m256i before(__m256i input, __m256i prev) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(prev, input, 0x21), 16 - N);
}

constexpr std::uint8_t kByte1High[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,  // 0_______
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,                                      // 10______
    kTooShort | kOverlong2,                                                          // 1100____
    kTooShort,                                                                       // 1101____
    kTooShort | kOverlong3 | kSurrogate,                                             // 1110____
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,                              // 1111____
};
constexpr std::uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,  // ____0000
    kCarry | kOverlong2,                            // ____0001
    kCarry,
    kCarry,
    kCarry | kTooLarge,                  // ____0100
    kCarry | kTooLarge | kTooLarge1000,  // ____0101
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,  // ____1___
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,  // ____1101
    kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000,
};
constexpr std::uint8_t kByte2High[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,  // ________ 0_______
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,             // ________ 1000____
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,                              // ________ 1001____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,                              // ________ 101_____
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,  // ________ 11______
};

// The error bits of one block after `prev`; zero when every sequence in it is well formed so far.
__attribute__((target("avx2"))) __m256i block_errors(__m256i input, __m256i prev) {
  __m256i prev1 = before<1>(input, prev);
  __m256i special = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(table(kByte1High), high_nibbles(prev1)),
                       _mm256_shuffle_epi8(table(kByte1Low), _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)))),
      _mm256_shuffle_epi8(table(kByte2High), high_nibbles(input)));
  // Third and fourth bytes of a sequence must be continuations, and only they may follow one.
  __m256i third = _mm256_subs_epu8(before<2>(input, prev), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m256i fourth = _mm256_subs_epu8(before<3>(input, prev), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m256i must_continue = _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, special);
}

// Whether the block ends inside a sequence: a lead among its last three bytes that wants more bytes.
__attribute__((target("avx2"))) bool ends_open(__m256i input) {
  alignas(32) static const std::uint8_t kMax[32] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0 - 1, 0xE0 - 1, 0xC0 - 1};
  __m256i over = _mm256_subs_epu8(input, _mm256_load_si256(reinterpret_cast<const __m256i*>(kMax)));
  return !_mm256_testz_si256(over, over);
}

// Whole blocks of `data`; updates the previous block and its open end. False on an error.
__attribute__((target("avx2"))) bool check_blocks(const std::uint8_t* data, std::size_t blocks, std::uint8_t* prev_bytes,
                                                  bool& prev_open) {
  __m256i prev = _mm256_load_si256(reinterpret_cast<const __m256i*>(prev_bytes));
  __m256i errors = _mm256_setzero_si256();
  bool open = prev_open;
  for (std::size_t i = 0; i < blocks; ++i) {
    __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32 * i));
    if (_mm256_movemask_epi8(input) == 0) {
      // All ASCII: fine unless the previous block left a sequence open.
      if (open) return false;
    } else {
      errors = _mm256_or_si256(errors, block_errors(input, prev));
      open = ends_open(input);
    }
    prev = input;
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(prev_bytes), prev);
  prev_open = open;
  return _mm256_testz_si256(errors, errors);
}

bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

}  // namespace

Validator::Validator(Engine engine) {
#if PLINK_UTF8_AVX2
  vector_ = engine == Engine::kBest && has_avx2();
#else
  (void)engine;
#endif
}

bool Validator::feed(const std::uint8_t* data, std::size_t size) {
  if (failed_) return false;
  bool ok = vector_ ? feed_blocks(data, size) : feed_scalar(data, size);
  if (!ok) failed_ = true;
  return ok;
}

bool Validator::finish() {
  if (failed_) return false;
  if (!vector_) return need_ == 0;
#if PLINK_UTF8_AVX2
  if (staged_size_ > 0) {
    // ASCII padding after the last bytes: a sequence they leave open shows as an error.
    std::memset(staged_ + staged_size_, 0, sizeof staged_ - staged_size_);
    staged_size_ = 0;
    if (!check_blocks(staged_, 1, prev_, prev_incomplete_)) return false;
  }
#endif
  return !prev_incomplete_;
}

bool Validator::feed_scalar(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (need_ == 0) {
      // Runs of ASCII, eight bytes at a time.
      while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
      }
      if (i >= n) break;
      std::uint8_t c = p[i++];
      if (c < 0x80) continue;
      if (c >= 0xC2 && c <= 0xDF) {
        need_ = 1, lo_ = 0x80, hi_ = 0xBF;
      } else if (c >= 0xE0 && c <= 0xEF) {
        need_ = 2, lo_ = c == 0xE0 ? 0xA0 : 0x80, hi_ = c == 0xED ? 0x9F : 0xBF;
      } else if (c >= 0xF0 && c <= 0xF4) {
        need_ = 3, lo_ = c == 0xF0 ? 0x90 : 0x80, hi_ = c == 0xF4 ? 0x8F : 0xBF;
      } else {
        return false;
      }
    } else {
      std::uint8_t c = p[i++];
      if (c < lo_ || c > hi_) return false;
      lo_ = 0x80, hi_ = 0xBF;
      --need_;
    }
  }
  return true;
}

bool Validator::feed_blocks(const std::uint8_t* data, std::size_t size) {
#if PLINK_UTF8_AVX2
  if (staged_size_ > 0) {
    std::size_t take = std::min(size, sizeof staged_ - staged_size_);
    std::memcpy(staged_ + staged_size_, data, take);
    staged_size_ += take;
    data += take;
    size -= take;
    if (staged_size_ < sizeof staged_) return true;
    staged_size_ = 0;
    if (!check_blocks(staged_, 1, prev_, prev_incomplete_)) return false;
  }
  std::size_t blocks = size / 32;
  if (blocks > 0 && !check_blocks(data, blocks, prev_, prev_incomplete_)) return false;
  std::size_t rest = size - blocks * 32;
  std::memcpy(staged_, data + blocks * 32, rest);
  staged_size_ = rest;
  return true;
#else
  (void)data;
  (void)size;
  return false;
#endif
}

bool is_valid(const std::uint8_t* data, std::size_t size, Validator::Engine engine) {
  Validator v(engine);
  return v.feed(data, size) && v.finish();
}

}  // namespace plink::utf8
