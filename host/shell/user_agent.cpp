/*
 * Builds the content view's user agent from the installed runtime's major version. The version is
 * read first from the runtime client key's `pv` under the machine root, then under the current
 * user. If that version is missing, unparsable or below 80, the beacon key's `version` is tried,
 * and if both fail, 120 is used. Parsing keeps the text before the first dot, trims Unicode white
 * space, allows one leading plus and accepts ASCII digits only.
 */
#include "host/shell/user_agent.h"

#include <charconv>
#include <string>

#include "host/contracts/os.h"

namespace plink {
namespace {

constexpr std::string_view kRuntimeClientId = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr std::string_view kNoRuntime = "未检测到 WebView2 运行时";
constexpr std::uint32_t kMinimumMajor = 80;
constexpr std::uint32_t kFallbackMajor = 120;

// One string value of a key, or none; the key is closed before answering.
std::optional<std::string> read_string_at(Os& os, RegistryRoot root, const std::string& path, std::string_view name) {
  // The key is closed before either outcome is returned, so no path leaves it open.
  auto key = os.open_registry_key(root, path, registry_access::kRead);
  if (!key) return std::nullopt;
  auto text = read_registry_string(os, *key, name);
  os.close_registry_key(*key);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Length of the Unicode white space (UTF-8) starting at s[i], or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) -> unsigned char { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  unsigned char c = byte(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && byte(i + 1) == 0x80) {
    unsigned char d = byte(i + 2);
    if ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white space that ends just before s[end], or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  // Tries lengths 1 to 3 and takes the first whose bytes form exactly that long a space; e.g. for
  // "12\xE3\x80\x80" with end 5, lengths 1 and 2 fail and length 3 finds U+3000.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (white_space_at(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t begin = 0;
  while (std::size_t n = white_space_at(s, begin)) begin += n;
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t n = white_space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::uint32_t> usable_major(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto major = parse_major_version(*text);
  // A version below kMinimumMajor is treated like an unparsable one, so the caller moves on to its
  // next source.
  if (!major || *major < kMinimumMajor) return std::nullopt;
  return major;
}

}  // namespace

std::string read_webview2_version(Os& os) {
  const std::string machine = "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kRuntimeClientId);
  const std::string user = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kRuntimeClientId);
  for (auto [root, path] : {std::pair{RegistryRoot::kLocalMachine, &machine}, std::pair{RegistryRoot::kCurrentUser, &user}}) {
    if (auto pv = read_string_at(os, root, *path, "pv"); pv && !pv->empty()) return *pv;
  }
  return std::string(kNoRuntime);
}

std::optional<std::uint32_t> parse_major_version(std::string_view text) {
  // With no dot, the whole text is used. E.g. " 120.0.2210.91" trims to "120" and gives 120, and
  // "+95" gives 95. The texts "12a", "+" and "" give none.
  std::string_view part = trim_unicode(text.substr(0, text.find('.')));
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars also rejects a digit run too large for uint32, such as "99999999999".
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::string build_user_agent(Os& os) {
  auto major = usable_major(read_webview2_version(os));
  if (!major) {
    auto beacon = read_string_at(os, RegistryRoot::kCurrentUser, "Software\\Microsoft\\Edge\\BLBeacon", "version");
    // The beacon must meet the same minimum; if it fails as well, kFallbackMajor fills in, so
    // *major below always holds a value.
    major = usable_major(beacon ? std::optional<std::string_view>(*beacon) : std::nullopt).value_or(kFallbackMajor);
  }
  std::string m = std::to_string(*major);
  return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" + m +
         ".0.0.0 Safari/537.36 Edg/" + m + ".0.0.0 VimbPC/1.0.0";
}

}  // namespace plink
