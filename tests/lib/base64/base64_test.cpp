#include "host/lib/base64/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plink::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RoundTripsRfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(encode(bytes_of(plain)), coded);
    auto d = decode(coded);
    ASSERT_TRUE(d.ok()) << coded << ": " << d.error();
    EXPECT_EQ(d.value(), bytes_of(plain));
  }
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
  for (std::size_t n = 0; n <= all.size(); n += 17) {
    const std::vector<std::uint8_t> part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    auto d = decode(encode(part));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value(), part);
  }
}

TEST(Base64, MalformedInputGivesTheMatchingError) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      // Bytes outside the alphabet, reported by value and offset; whitespace is no exception.
      {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
      {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm9v-_==", "Invalid symbol 45, offset 4."},
      {"Zm9\xc3\xa9", "Invalid symbol 195, offset 3."},
      // A "=" followed by more data is in the middle, not padding.
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm9v=mFy", "Invalid symbol 61, offset 4."},
      // The symbol count (padding excluded) leaves one symbol over.
      {"Z", "Invalid input length: 1"},
      {"Z===", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vY===", "Invalid input length: 5"},
      // Too little, too much or needless padding.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zg===", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"====", "Invalid padding"},
      {"=", "Invalid padding"},
      // Bits beyond the encoded bytes must be zero.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYmF=", "Invalid last symbol 70, offset 6."},
  };
  for (const Case& c : cases) {
    auto r = decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace plink::base64
