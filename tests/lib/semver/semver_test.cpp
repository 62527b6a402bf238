/*
 * Tests the semantic version parser, printer and ordering. parse splits text into numeric major,
 * minor and patch, plus lists of pre-release and build identifiers kept as text. to_string must
 * give back the exact input, leading zeros in build identifiers included. compare puts versions in
 * a strict order in which build metadata also breaks ties. Equality counts build metadata too, and
 * strip_leading_v removes only lower-case v prefixes.
 */
#include "host/lib/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plink::semver {
namespace {

// Records a failure but still returns a default Version, so a bad entry fails its own check
// without stopping the loop it is in.
Version must_parse(std::string_view text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Version{};
}

TEST(SemverParse, ReadsEveryPartAndPrintsBack) {
  // One text covers every part: an identifier made only of hyphens, hyphens inside identifiers,
  // and build identifiers with a leading zero, which build metadata allows and pre-release does
  // not.
  const Version v = must_parse("1.22.333-alpha.0.x-y-z.--+build.001.exp-sha.5114f85");
  EXPECT_EQ(v.major, 1U);
  EXPECT_EQ(v.minor, 22U);
  EXPECT_EQ(v.patch, 333U);
  EXPECT_EQ(v.pre, (std::vector<std::string>{"alpha", "0", "x-y-z", "--"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "001", "exp-sha", "5114f85"}));
  // Each text must survive a parse and print round trip unchanged. The cases include all three
  // numbers at the u64 limit and an all-digit pre-release identifier wider than u64, which is
  // still accepted.
  for (const char* text : {"0.2.0", "0.0.0", "1.0.0-0A.is.legal", "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
                           "18446744073709551615.18446744073709551615.18446744073709551615",
                           "1.0.0-99999999999999999999999", "1.2.3----RC-SNAPSHOT.12.9.1--.12+788"}) {
    EXPECT_EQ(to_string(must_parse(text)), text);
  }
  const Version plain = must_parse("0.2.0");
  EXPECT_EQ(plain, (Version{0, 2, 0, {}, {}}));
}

TEST(SemverParse, RejectsWithAMessageNamingTheFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  // "while parsing" marks a number that failed before it had a digit, and "after" marks one whose
  // digits ended before an unexpected character. A zero followed by more digits is refused in the
  // main numbers and in numeric pre-release identifiers, and a value past u64::MAX is named as
  // such. A control byte is shown escaped, as in \x01.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"v1.0.0", "unexpected character 'v' while parsing major version number"},
      {"1", "unexpected end of input after major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2", "unexpected end of input after minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"1.2.3x", "unexpected character 'x' after patch version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1,2.3", "unexpected character ',' after major version number"},
      {"1.2.-3", "unexpected character '-' while parsing patch version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' after pre-release identifier"},
      {"1.2.3-\xc3\xa9", "unexpected character '\xc3\xa9' in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' after build metadata"},
      {"1.2.3\x01", "unexpected character '\\x01' after patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(SemverStripLeadingV, RemovesEveryLeadingV) {
  // Only lower-case v is removed, any number of times and only at the front, so "vvv" becomes
  // empty.
  EXPECT_EQ(strip_leading_v("vv1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("V1.0.0"), "V1.0.0");
  EXPECT_EQ(strip_leading_v("vvv"), "");
  EXPECT_EQ(strip_leading_v("1.0.0-v"), "1.0.0-v");
}

TEST(SemverCompare, AscendingChainIsStrictlyOrdered) {
  // Each entry is lower than every later one.
  const std::vector<std::string> chain = {
      "0.2.0-1",
      "0.2.0",
      "0.2.1",
      "0.10.0",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-10",
      "1.0.0-99999999999999999999",
      "1.0.0--",
      "1.0.0-Z",
      "1.0.0-a",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.0+01",  // numerically equal to "1"; the text breaks the tie
      "1.0.0+1",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.0.0+b",
      "2.0.0",
      "10.0.0",
      "18446744073709551615.0.0",
  };
  // Each pair is checked both ways and a version against itself, so compare must return 0 for
  // itself, keep the chain's order and turn it around when the arguments are swapped.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const Version a = must_parse(chain[i]);
    EXPECT_EQ(compare(a, a), 0) << chain[i];
    for (std::size_t j = i + 1; j < chain.size(); ++j) {
      const Version b = must_parse(chain[j]);
      EXPECT_LT(compare(a, b), 0) << chain[i] << " < " << chain[j];
      EXPECT_GT(compare(b, a), 0) << chain[j] << " > " << chain[i];
      EXPECT_FALSE(a == b);
    }
  }
}

// Two versions that differ only after "+" are unequal, even "+1" and "+01", whose identifiers have
// the same numeric value.
TEST(SemverEquality, BuildMetadataCounts) {
  EXPECT_EQ(must_parse("1.2.3-rc.1+b.7"), must_parse("1.2.3-rc.1+b.7"));
  EXPECT_FALSE(must_parse("1.2.3+b.7") == must_parse("1.2.3+b.8"));
  EXPECT_FALSE(must_parse("1.2.3") == must_parse("1.2.3+b"));
  EXPECT_FALSE(must_parse("1.2.3+1") == must_parse("1.2.3+01"));
}

}  // namespace
}  // namespace plink::semver
