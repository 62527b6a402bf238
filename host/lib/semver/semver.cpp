/*
 * Parses, prints and orders semantic versions. parse moves a Parser cursor through major, dot,
 * minor, dot and patch, then an optional '-' pre-release list and an optional '+' build list. Each
 * Parser step stores the first error text, naming the part being read, and returns false so parse
 * can stop and return that text. compare orders the numbers first, then the identifier lists
 * through compare_identifiers and compare_identifier, which put numeric identifiers below
 * alphanumeric ones. to_string joins the same fields back, so text accepted by parse prints
 * unchanged.
 */
#include "host/lib/semver/semver.h"

#include <algorithm>
#include <cstdio>

namespace plink::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The offending character as the reader should see it: printable ASCII as is, anything else escaped.
std::string shown_char(std::string_view rest) {
  // Bytes 0x20 to 0x7e show as themselves.
  const auto c = static_cast<unsigned char>(rest.front());
  if (c >= 0x20 && c < 0x7f) return std::string(1, static_cast<char>(c));
  if (c >= 0x80) {
    // The length comes from the UTF-8 lead byte; a stray continuation byte (0x80 to 0xbf) gets
    // length 1 and is escaped.
    const std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
    bool valid = len > 1 && rest.size() >= len;
    for (std::size_t i = 1; valid && i < len; ++i) valid = (static_cast<unsigned char>(rest[i]) & 0xc0) == 0x80;
    // The whole sequence is shown only when every following byte is a continuation byte.
    // Otherwise, as for control bytes, the first byte prints as "\x" with two hex digits, so 0x07
    // shows as "\x07".
    if (valid) return std::string(rest.substr(0, len));
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  return buf;
}

struct Parser {
  std::string_view in;
  std::size_t pos = 0;
  std::string error;

  bool at_end() const { return pos >= in.size(); }
  char peek() const { return in[pos]; }
  std::string unexpected() const { return "unexpected character '" + shown_char(in.substr(pos)) + "'"; }

  bool number(std::uint64_t& out, const char* what) {
    if (at_end()) return fail(std::string("unexpected end of input while parsing ") + what);
    if (!is_digit(peek())) return fail(unexpected() + " while parsing " + what);
    const std::size_t start = pos;
    std::uint64_t value = 0;
    while (!at_end() && is_digit(peek())) {
      const auto d = static_cast<std::uint64_t>(peek() - '0');
      // Checked before multiplying: value > (MAX - d) / 10 holds exactly when value * 10 + d would
      // exceed UINT64_MAX.
      if (value > (UINT64_MAX - d) / 10) return fail(std::string("value of ") + what + " exceeds u64::MAX");
      value = value * 10 + d;
      ++pos;
    }
    // Checked after the whole run is read: "0" is accepted, "01" is rejected.
    if (in[start] == '0' && pos - start > 1) return fail(std::string("invalid leading zero in ") + what);
    out = value;
    return true;
  }

  bool dot_after(const char* what) {
    if (at_end()) return fail(std::string("unexpected end of input after ") + what);
    if (peek() != '.') return fail(unexpected() + " after " + what);
    ++pos;
    return true;
  }

  // Dot-separated identifiers up to the end or a character that cannot continue them.
  bool identifiers(std::vector<std::string>& out, const char* what, bool numeric_no_leading_zero) {
    for (;;) {
      const std::size_t start = pos;
      while (!at_end() && is_ident_char(peek())) ++pos;
      const std::string_view id = in.substr(start, pos - start);
      if (id.empty()) {
        // A missing segment before '.', '+' or the end is reported as empty ("1.0.0-a..b",
        // "1.0.0-"); any other character there is named as unexpected.
        if (!at_end() && peek() != '.' && peek() != '+') return fail(unexpected() + " in " + what);
        return fail(std::string("empty identifier segment in ") + what);
      }
      // Only purely numeric pre-release identifiers are held to this rule: "01" fails, while "0",
      // "0a" and "01-x" pass.
      if (numeric_no_leading_zero && id.size() > 1 && id[0] == '0' &&
          id.find_first_not_of("0123456789") == std::string_view::npos) {
        return fail(std::string("invalid leading zero in ") + what);
      }
      out.emplace_back(id);
      // Stops at the first character that is not a dot; the caller decides whether that character
      // may follow.
      if (at_end() || peek() != '.') return true;
      ++pos;
    }
  }

  bool fail(std::string text) {
    error = std::move(text);
    return false;
  }
};

bool all_digits(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }

int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a);
  const bool bn = all_digits(b);
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort below alphanumeric ones
  if (an) {
    // Compared as numbers of any size; build metadata may carry leading zeros.
    const std::size_t az = std::min(a.find_first_not_of('0'), a.size());
    const std::size_t bz = std::min(b.find_first_not_of('0'), b.size());
    // Leading zeros are skipped, so an all-zero text has length 0. A longer digit run is then the
    // larger number: "9" against "10" returns -1 on length alone.
    const std::size_t alen = a.size() - az;
    const std::size_t blen = b.size() - bz;
    if (alen != blen) return alen < blen ? -1 : 1;
    if (int c = a.compare(az, alen, b, bz, blen); c != 0) return c < 0 ? -1 : 1;
  }
  // Numerically equal texts ("01", "1") still differ; keeps the order consistent with equality.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the shorter one sorts first: "alpha" is below
  // "alpha.1".
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

int three_way(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

}  // namespace

plink::Result<Version> parse(std::string_view text) {
  // Empty text gets its own message instead of the number reader's end-of-input one.
  if (text.empty()) return plink::make_error("empty string, expected a semver version");
  Parser p;
  p.in = text;
  Version v;
  const bool ok = p.number(v.major, "major version number") && p.dot_after("major version number") &&
                  p.number(v.minor, "minor version number") && p.dot_after("minor version number") &&
                  p.number(v.patch, "patch version number");
  if (!ok) return plink::make_error(p.error);
  // After the patch only '-' or '+' may follow; "1.2.3x" fails and names 'x'.
  if (!p.at_end() && p.peek() == '-') {
    ++p.pos;
    if (!p.identifiers(v.pre, "pre-release identifier", true)) return plink::make_error(p.error);
    // identifiers stopped on a character other than '.', and only '+' may follow a pre-release.
    if (!p.at_end() && p.peek() != '+') return plink::make_error(p.unexpected() + " after pre-release identifier");
  } else if (!p.at_end() && p.peek() != '+') {
    return plink::make_error(p.unexpected() + " after patch version number");
  }
  if (!p.at_end()) {
    // Only '+' can be here, because both branches above return on any other character.
    ++p.pos;  // '+'
    if (!p.identifiers(v.build, "build metadata", false)) return plink::make_error(p.error);
    if (!p.at_end()) return plink::make_error(p.unexpected() + " after build metadata");
  }
  return v;
}

// "vv1.2.3" becomes "1.2.3"; text without a leading 'v' is returned unchanged.
std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

std::string to_string(const Version& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  auto join = [&s](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The lead character goes only before the first identifier, so pre {"rc","1"} prints
      // "-rc.1".
      s += i == 0 ? lead : '.';
      s += ids[i];
    }
  };
  join('-', v.pre);
  join('+', v.build);
  return s;
}

int compare(const Version& a, const Version& b) {
  if (int c = three_way(a.major, b.major); c != 0) return c;
  if (int c = three_way(a.minor, b.minor); c != 0) return c;
  if (int c = three_way(a.patch, b.patch); c != 0) return c;
  // A release sorts above its pre-releases: 1.0.0 > 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  // The reverse holds for build metadata: 1.0.0 < 1.0.0+b1. Ordering by build too keeps 0 only for
  // equal versions.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  return compare_identifiers(a.build, b.build);
}

}  // namespace plink::semver
