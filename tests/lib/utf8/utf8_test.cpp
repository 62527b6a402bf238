#include "host/lib/utf8/utf8.h"

#include <gtest/gtest.h>

namespace plink::utf8 {
namespace {

TEST(Utf8ToValid, ReplacesEachMaximalIllFormedPieceWithOneReplacementCharacter) {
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
  for (const auto& c : cases) EXPECT_EQ(to_valid(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace plink::utf8
