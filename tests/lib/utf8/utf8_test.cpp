/*
 * Tests the UTF-8 code: to_valid's replacement of ill-formed bytes, and agreement between the
 * vector (kBest) and scalar engines of Validator. Text is checked either whole through is_valid or
 * in pieces through feed() followed by finish(). A shared table of cases is run at many offsets
 * and at every split point. Random texts built from valid pieces, with an occasional corrupted
 * byte, compare the engines with each other, and a last test shows that a rejection is sticky.
 */
#include "host/lib/utf8/utf8.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace plink::utf8 {
namespace {

TEST(Utf8ToValid, ReplacesEachMaximalIllFormedPieceWithOneReplacementCharacter) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"站点预检失败: ok", "站点预检失败: ok"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},        // U+1F600
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},        // U+10FFFF
      {"a\xFF" "b", "a" + r + "b"},                     // a byte that never starts a sequence
      {"\x80\x80", r + r},                              // lone continuation bytes, one each
      {"\xC0\xAF", r + r},                              // overlong "/"
      {"\xE0\x80\xAF", r + r + r},                      // overlong, second byte out of range
      {"\xED\xA0\x80", r + r + r},                      // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},              // above U+10FFFF
      {"\xE6\x97", r},                                  // truncated at the end: one piece
      {"\xE6\x97" "x", r + "x"},                        // truncated before ASCII
      {"\xF0\x9F\x98" "\xE6\x97\xA5", r + "\xE6\x97\xA5"},
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
  };
  // On failure the input is streamed as it is, including its ill-formed bytes.
  for (const auto& c : cases) EXPECT_EQ(to_valid(c.in), c.out) << c.in;
}

using Engine = Validator::Engine;

// is_valid takes bytes, so the string's storage is reinterpreted as uint8_t.
bool valid(const std::string& text, Engine engine) {
  return is_valid(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), engine);
}

// Fed in two pieces split at `at`.
bool valid_split(const std::string& text, std::size_t at, Engine engine) {
  Validator v(engine);
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  // Short-circuits: once a feed() returns false, neither the later feed nor finish() is called.
  // Splits at 0 and at the text's size feed an empty piece.
  return v.feed(p, at) && v.feed(p + at, text.size() - at) && v.finish();
}

struct Case {
  const char* what;
  std::string bytes;
  // The verdict for these bytes alone; the test puts ASCII in front, which must not change it.
  bool valid;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"empty", "", true},
      {"ascii", "plain text\n", true},
      {"two, three and four bytes", "\xC2\xA9 \xE7\xBD\x91 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true},
      {"edges of the ranges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80", true},
      {"stray continuation", "a\x80z", false},
      {"two continuations after a two-byte lead", "\xC2\xA9\xA9", false},
      {"lead then ASCII", "\xE7\xBDz", false},
      {"lead then lead", "\xC2\xC2\xA9", false},
      {"overlong two bytes", "\xC0\xAF", false},
      {"overlong C1", "\xC1\xBF", false},
      {"overlong three bytes", "\xE0\x9F\xBF", false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF byte", "\xFF", false},
      {"open at the end: two", "abc\xC2", false},
      {"open at the end: three", "abc\xE7\xBD", false},
      {"open at the end: four", "abc\xF0\x9F\x98", false},
      {"NUL is a character", std::string("a\0b", 3), true},
  };
  return all;
}

TEST(Utf8, EachCaseAtEveryPlaceInABlockAndEverySplitAlikeOnBothEngines) {
  for (const Case& c : cases()) {
    // Leading ASCII moves the bytes across the 32-byte blocks; trailing ASCII keeps "open at the end" open
    // only where it is the end.
    for (std::size_t lead = 0; lead < 70; lead += lead < 40 ? 1 : 29) {
      std::string text = std::string(lead, 'x') + c.bytes;
      SCOPED_TRACE(std::string(c.what) + ", after " + std::to_string(lead) + " bytes");
      for (Engine engine : {Engine::kBest, Engine::kScalar}) {
        EXPECT_EQ(valid(text, engine), c.valid);
        for (std::size_t at = 0; at <= text.size(); ++at) {
          // ASSERT ends the whole test at the first mismatching split, rather than reporting every
          // split of every case.
          ASSERT_EQ(valid_split(text, at, engine), c.valid) << "split at " << at;
        }
      }
    }
  }
}

TEST(Utf8, BothEnginesAgreeOnRandomTextInRandomPieces) {
  // A fixed seed, so every run checks the same texts.
  std::mt19937 rng(1234);
  // Each piece is valid UTF-8 on its own, so only the mutation below can make a text invalid.
  const std::vector<std::string> pieces = {"a", "z\n", "\xC2\xA9", "\xE7\xBD\x91", "\xF0\x9F\x98\x80", "\xED\x9F\xBF"};
  int invalid = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 200);
    for (int i = 0; i < length; ++i) text += pieces[rng() % pieces.size()];
    // Now and then one byte replaced by anything.
    if (!text.empty() && rng() % 2) text[rng() % text.size()] = static_cast<char>(rng() % 256);
    const bool scalar = valid(text, Engine::kScalar);
    invalid += !scalar;
    Validator best;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    bool ok = true;
    for (std::size_t at = 0; at < text.size() && ok;) {
      // Piece sizes run from 1 to 70, clipped to what is left of the text.
      std::size_t n = std::min<std::size_t>(1 + rng() % 70, text.size() - at);
      ok = best.feed(p + at, n);
      at += n;
    }
    ok = ok && best.finish();
    ASSERT_EQ(ok, scalar) << "round " << round;
  }
  // About half the rounds are mutated, and not every replaced byte breaks the text. This bound
  // shows the engines were compared on invalid input often enough to mean something.
  EXPECT_GT(invalid, 300);  // the mutations did make invalid texts
}

TEST(Utf8, AFailureStaysAFailure) {
  for (Engine engine : {Engine::kBest, Engine::kScalar}) {
    Validator v(engine);
    const std::uint8_t bad[] = {0xFF};
    const std::string good(100, 'a');
    (void)v.feed(bad, 1);  // may be judged with the next block only
    // The vector engine may report the bad byte only once later input completes a block. So both
    // later feeds and finish() must still fail, however much valid text follows.
    EXPECT_FALSE(v.feed(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()));
    EXPECT_FALSE(v.feed(reinterpret_cast<const std::uint8_t*>(good.data()), good.size()));
    EXPECT_FALSE(v.finish());
  }
}

}  // namespace
}  // namespace plink::utf8
