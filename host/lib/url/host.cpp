// Host parsing: domains, IPv4 in all its legacy forms, IPv6 and opaque hosts.
#include <array>
#include <cstdint>
#include <vector>

#include "host/lib/url/url_internal.h"
#include "host/lib/utf8/utf8.h"

namespace plink::url::detail {
namespace {

constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";

// These characters are rejected in opaque hosts; '%' is not in the set.
bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Always returns at least one part: "a.b." gives "a", "b" and an empty last part, and "" gives one
// empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values past 2^32 are clamped: every such part fails the range checks anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // "0x" selects hex, and any other leading "0" with more digits selects octal. "0x" alone leaves
  // nothing after the prefix and reads as 0, "010" reads as 8, and "09" fails because 9 is not an
  // octal digit.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex(c)) {
      digit = static_cast<unsigned>(to_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The clamp keeps value * radix from overflowing uint64 on long digit runs.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  // A single trailing dot is ignored, so "1.2.3.4." still ends in a number; an empty input does
  // not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // A last label of plain decimal digits counts even if it is not a valid number, so "foo.09" goes
  // to parse_ipv4 and fails there instead of staying a domain.
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  // Otherwise the label counts only if it reads as a hex or octal number, as "0x7f" does.
  return parse_ipv4_number(last).has_value();
}

plink::Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  // The trailing empty part is dropped as in ends_in_a_number; empty parts anywhere else fail in
  // parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error(kInvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return make_error(kInvalidIpv4);
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // Every part except the last must fit in one byte.
    if (numbers[i] > 255) return make_error(kInvalidIpv4);
  }
  // The last part fills the bytes the others leave. With n parts it must be below 2^(8*(5-n)), so
  // "1.2.3" allows up to 65535 in its last part, and a single part allows up to 2^32 - 1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return make_error(kInvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

plink::Result<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // at() returns '\0' past the end so lookahead needs no bounds check; end() tells a real NUL
  // apart from the end of input.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  auto end = [&](std::size_t i) { return i >= in.size(); };
  // A leading ':' must be "::"; piece and compress then move to 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return make_error(kInvalidIpv6);
    p += 2;
    compress = ++piece;
  }
  while (!end(p)) {
    if (piece == 8) return make_error(kInvalidIpv6);
    if (at(p) == ':') {
      if (compress) return make_error(kInvalidIpv6);
      ++p;
      // compress records the piece index where the "::" gap starts; a second "::" fails at the
      // check above.
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // Up to four hex digits form one 16-bit piece.
    while (length < 4 && !end(p) && is_ascii_hex(at(p))) {
      char c = to_lower(at(p));
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.' && !end(p)) {
      if (length == 0) return make_error(kInvalidIpv6);
      // A dot means the digits just read begin a dotted IPv4 tail. The cursor steps back to reread
      // them as decimal, and the tail needs two free pieces, so piece may be at most 6.
      p -= length;
      if (piece > 6) return make_error(kInvalidIpv6);
      unsigned numbers_seen = 0;
      while (!end(p)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return make_error(kInvalidIpv6);
          }
        }
        if (end(p) || !is_ascii_digit(at(p))) return make_error(kInvalidIpv6);
        while (!end(p) && is_ascii_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A number that starts with 0 may not continue: "01" fails, while "0" alone passes.
            return make_error(kInvalidIpv6);
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return make_error(kInvalidIpv6);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return make_error(kInvalidIpv6);
      break;
    }
    if (at(p) == ':' && !end(p)) {
      ++p;
      // A ':' at the very end has no piece after it and is rejected.
      if (end(p)) return make_error(kInvalidIpv6);
    } else if (!end(p)) {
      return make_error(kInvalidIpv6);
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Pieces written after the gap move to the end. "1::2" finishes with piece 3 and compress 2,
    // so one swap moves address[2] into address[7] and leaves zeros in between.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", all eight pieces must be present.
    return make_error(kInvalidIpv6);
  }

  // Compress the first longest run of two or more zero pieces.
  std::size_t best_start = 8, best_len = 1;
  // best_len starts at 1 so that only runs of two or more zeros qualify, and the strict '>' keeps
  // the first of equal runs.
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The piece before the gap has already written ':', so one more is added, or "::" at the
    // start. ignore0 then skips the zeros of the run, so 1,0,0,0,0,0,0,2 prints as "[1::2]".
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = (v >> shift) & 0xF;
      // Leading hex zeros are dropped, but a zero piece still prints "0".
      if (digit || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

plink::Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_char(c)) return make_error("invalid host character");
  }
  std::string out;
  percent_encode_append(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

plink::Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  // Brackets select IPv6 whether or not the host is opaque; parse_ipv6 gets the text between them
  // and writes the brackets back into its output.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return make_error(kInvalidIpv6);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  // Domains are percent-decoded and made valid UTF-8 before IDNA, and the ASCII result decides
  // whether the host is IPv4.
  std::string domain = utf8::to_valid(percent_decode(input));
  auto ascii = domain_to_ascii_checked(domain, false);
  if (!ascii.ok()) return ascii.failure();
  if (ends_in_a_number(ascii.value())) return parse_ipv4(ascii.value());
  return std::move(ascii.value());
}

}  // namespace plink::url::detail
