// The web-platform-tests URL suite, one test case per entry of its data files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/lib/url/url.h"
#include "unicode/uversion.h"

namespace {

using nlohmann::json;
using plink::url::parse_url;

// Root of the reference data. The location comes from PLINK_TESTDATA_DIR at build time, and both
// data files are looked up beneath it.
const std::filesystem::path kDataDir = std::filesystem::path(PLINK_TESTDATA_DIR) / "wpt-url";

// Entries of one data file; the comment strings are dropped. A missing file gives one null
// entry, so the suite still instantiates and that case can skip with a message.
std::vector<json> load_cases(const char* file) {
  std::ifstream in(kDataDir / file);
  if (!in) return {json()};
  std::vector<json> cases;
  for (auto& entry : json::parse(in)) {
    // Only objects count, so a case's index is its position among the objects, not its position in
    // the file's array.
    if (entry.is_object()) cases.push_back(std::move(entry));
  }
  return cases;
}

const std::vector<json>& url_cases() {
  // A function-local static, so the file is parsed once, on first use. That first use is the
  // INSTANTIATE_TEST_SUITE_P below, before any test runs, and the test bodies then index this same
  // vector.
  static const std::vector<json> cases = load_cases("urltestdata.json");
  return cases;
}

const std::vector<json>& toascii_cases() {
  static const std::vector<json> cases = load_cases("toascii.json");
  return cases;
}

// The parameters are indexes rather than the entries themselves, so each case gets a stable name
// while the entries stay in the one shared vector.
std::vector<std::size_t> indexes(std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

std::string index_name(const testing::TestParamInfo<std::size_t>& info) {
  std::string digits = std::to_string(info.param);
  // Pads the index to at least four digits, so names sort in data order: 7 gives "entry_0007" and
  // 12345 gives "entry_12345".
  return "entry_" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits;
}

// Hosts whose expected form comes from IDNA mapping data newer than the ICU on this system
// (Unicode 15.1 turned these code points from disallowed, or "ss", into mapped or ignored).
constexpr bool kIcuPredatesUnicode151 = U_ICU_VERSION_MAJOR_NUM < 74;

bool needs_newer_idna_data(const std::string& text) {
  // This is decided at compile time, so with ICU 74 or later nothing is ever skipped here.
  if (!kIcuPredatesUnicode151) return false;
  static const char* const kNewer[] = {"\u180E", "\u206B", "\u04C0", "\U0002F868", "\u2183", "\u1E9E"};
  for (const char* cp : kNewer) {
    // A plain byte search for each code point's UTF-8 form; one occurrence anywhere in the text is
    // enough to skip.
    if (text.find(cp) != std::string::npos) return true;
  }
  return false;
}

class UrlTestData : public testing::TestWithParam<std::size_t> {};

TEST_P(UrlTestData, ParsesAsBrowsersDo) {
  const json& entry = url_cases()[GetParam()];
  if (entry.is_null()) GTEST_SKIP() << "reference data missing: " << (kDataDir / "urltestdata.json");
  const std::string input = entry["input"];
  SCOPED_TRACE("input: " + json(input).dump() + " base: " + entry["base"].dump());
  if (needs_newer_idna_data(input)) GTEST_SKIP() << "needs Unicode 15.1 IDNA data";

  std::optional<plink::url::Url> base;
  if (!entry["base"].is_null()) {
    auto parsed_base = parse_url(entry["base"].get<std::string>());
    // When the base cannot be parsed, the entry must be marked as a failure, and the input itself
    // is not parsed at all.
    if (!parsed_base.ok()) {
      EXPECT_TRUE(entry.value("failure", false)) << "base failed: " << parsed_base.error();
      return;
    }
    base = parsed_base.value();
  }
  // A null base pointer makes the input parse as an absolute URL.
  auto url = parse_url(input, base ? &*base : nullptr);
  if (entry.value("failure", false)) {
    // The streamed href() is evaluated only when the expectation fails, which happens only when
    // url is ok.
    EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
    return;
  }
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->href(), entry["href"]);
  EXPECT_EQ(url->protocol(), entry["protocol"]);
  EXPECT_EQ(url->username, entry["username"]);
  EXPECT_EQ(url->password, entry["password"]);
  EXPECT_EQ(url->host_port(), entry["host"]);
  EXPECT_EQ(url->hostname(), entry["hostname"]);
  EXPECT_EQ(url->port_text(), entry["port"]);
  EXPECT_EQ(url->pathname(), entry["pathname"]);
  EXPECT_EQ(url->search(), entry["search"]);
  EXPECT_EQ(url->hash(), entry["hash"]);
  // Some entries carry no origin, so it is compared only when present.
  if (entry.contains("origin")) {
    EXPECT_EQ(url->origin(), entry["origin"]);
  }
  // Serialising and parsing again must change nothing.
  auto again = parse_url(url->href());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->href(), url->href());
}

// The count is read at instantiation; with the data file missing it is 1, for the null entry.
INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(indexes(url_cases().size())), index_name);

class ToAsciiData : public testing::TestWithParam<std::size_t> {};

TEST_P(ToAsciiData, DomainToAsciiAndUrlHost) {
  const json& entry = toascii_cases()[GetParam()];
  if (entry.is_null()) GTEST_SKIP() << "reference data missing: " << (kDataDir / "toascii.json");
  const std::string input = entry["input"];
  SCOPED_TRACE("input: " + json(input).dump());
  if (needs_newer_idna_data(input)) GTEST_SKIP() << "needs Unicode 15.1 IDNA data";

  auto ascii = plink::url::domain_to_ascii(input);
  auto url = parse_url("https://" + input + "/x");
  if (entry["output"].is_null()) {
    EXPECT_FALSE(ascii.has_value()) << "got " << *ascii;
    EXPECT_FALSE(url.ok()) << "parsed as " << url->href();
    return;
  }
  const std::string output = entry["output"];
  EXPECT_EQ(ascii.value_or("<failure>"), output);
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->host_port(), output);
  EXPECT_EQ(url->hostname(), output);
  EXPECT_EQ(url->pathname(), "/x");
  EXPECT_EQ(url->href(), "https://" + output + "/x");
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, testing::ValuesIn(indexes(toascii_cases().size())), index_name);

}  // namespace
