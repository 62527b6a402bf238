// Percent-encode sets and percent-decoding for the URL parser.
#include <cstdint>

#include "host/lib/url/url_internal.h"

namespace plink::url::detail {

// Each later test adds characters to the sets that pass it, so C0 control, query, path, userinfo
// and component each contain the one before. Fragment and special-query branch off early. Bytes
// outside printable ASCII are in every set.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::kC0Control) return false;
  if (set == EncodeSet::kFragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  // The query set and every set built on it.
  if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>') return true;
  if (set == EncodeSet::kQuery) return false;
  if (set == EncodeSet::kSpecialQuery) return c == '\'';
  if (c == '?' || c == '^' || c == '`' || c == '{' || c == '}') return true;
  if (set == EncodeSet::kPath) return false;
  if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|') return true;
  if (set == EncodeSet::kUserinfo) return false;
  return c == '$' || c == '%' || c == '&' || c == '+' || c == ',';
}

// Each byte is tested alone, so a multi-byte UTF-8 character becomes one %XX per byte. A space
// (0x20) gives "%20": the high nibble picks the first hex digit and the low nibble the second,
// both uppercase.
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : input) {
    auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

namespace {
// Only called on characters that passed is_ascii_hex, so anything that is not a digit or a
// lowercase letter is taken as A–F.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
}  // namespace

// A '%' not followed by two hex digits, as in "%zz" or a trailing "%4", is copied as it is, while
// "%41" becomes "A". Decoded bytes are not checked as UTF-8.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace plink::url::detail
