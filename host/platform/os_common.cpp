/*
 * Shared registry helpers. They convert between UTF-8 and the NUL-terminated UTF-16LE data of
 * string values. They also read a string value through any Os, returning Windows-style errors for
 * a wrong type or bad encoding.
 */
#include <string>

#include "host/platform/os.h"

namespace plink {

std::string os_error_text(const OsError& error) {
  return error.text + " (os error " + std::to_string(error.code) + ")";
}

std::optional<std::string> utf16le_to_utf8(const std::vector<std::uint8_t>& data) {
  std::string out;
  std::size_t n = data.size() / 2;
  // A trailing odd byte cannot be part of a UTF-16 unit.
  if (data.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t u = data[2 * i] | (static_cast<std::uint32_t>(data[2 * i + 1]) << 8);
    if (u == 0) {
      // Text ends at the first NUL, as Windows' own readers take it.
      break;
    }
    std::uint32_t cp = u;
    // A high surrogate needs a low one next: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n) return std::nullopt;
      std::uint32_t lo = data[2 * (i + 1)] | (static_cast<std::uint32_t>(data[2 * (i + 1) + 1]) << 8);
      if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A low surrogate without a preceding high one fails the whole conversion.
      return std::nullopt;
    }
    // Emits one to four UTF-8 bytes by code point size; e.g. 0xE9 becomes 0xC3 0xA9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Encodes UTF-8 text as UTF-16LE units followed by a NUL unit, so "ab" yields 61 00 62 00 00 00.
RegistryValue registry_string_value(std::string_view text, std::uint32_t type) {
  RegistryValue value{type, {}};
  auto push = [&](std::uint32_t unit) {
    value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    // A lead byte that fits no pattern, or whose sequence would run past the end, becomes U+FFFD
    // and consumes one byte.
    std::uint32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      len = 2;
    } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
      cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      len = 3;
    } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
      cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) | (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
      len = 4;
    }
    i += len;
    // Code points above 0xFFFF are split into a high and a low surrogate.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      push(0xD800 + (cp >> 10));
      push(0xDC00 + (cp & 0x3FF));
    } else {
      push(cp);
    }
  }
  // The trailing NUL is where utf16le_to_utf8 stops reading.
  push(0);
  return value;
}

OsResult<std::string> read_registry_string(Os& os, RegistryKey key, std::string_view name) {
  // ERROR_INVALID_DATA and ERROR_NO_UNICODE_TRANSLATION, with the system's own texts for them.
  constexpr std::uint32_t kErrorInvalidData = 13;
  constexpr std::uint32_t kErrorNoUnicodeTranslation = 1113;
  auto value = os.query_registry_value(key, name);
  if (!value) return value.failure();
  // Only string and expandable-string types are decoded; any other type fails with the
  // invalid-data error.
  if (value->type != registry_type::kSz && value->type != registry_type::kExpandSz) {
    return OsError{hresult::kInvalidData, os.system_error_text(kErrorInvalidData)};
  }
  auto text = utf16le_to_utf8(value->data);
  // An odd byte count or an unpaired surrogate fails with the no-translation error.
  if (!text) return OsError{hresult::kNoUnicodeTranslation, os.system_error_text(kErrorNoUnicodeTranslation)};
  return *text;
}

}  // namespace plink
