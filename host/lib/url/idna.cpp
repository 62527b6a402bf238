// Domain to ASCII: UTS #46 ToASCII through ICU, with the URL parser's own checks around it.
#include <unicode/uidna.h>

#include <cstdint>

#include "host/lib/url/url.h"
#include "host/lib/url/url_internal.h"

namespace plink::url {
namespace {

// CheckHyphens and VerifyDnsLength are off unless strict, so these errors don't count then.
constexpr std::uint32_t kLaxIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Two shared converters are built once, on first use: lax without STD3 rules and strict with them.
// C++ runs each local static initializer only once, even with concurrent callers.
const UIDNA* uts46(bool be_strict) {
  // ICU's UTS #46 objects are immutable once built and safe to share between threads.
  static const UIDNA* lax = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  }();
  static const UIDNA* strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES, &status);
  }();
  return be_strict ? strict : lax;
}

std::optional<std::string> uts46_to_ascii(std::string_view domain, bool be_strict) {
  const UIDNA* idna = uts46(be_strict);
  if (!idna) return std::nullopt;
  // A first guess at capacity, with room for names that grow.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the buffer grows to that size and the second
    // pass converts again. A second overflow ends the loop and fails.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Lax mode drops the flags listed in kLaxIgnored; any other flag left, such as a bidi or
    // CONTEXTJ error, rejects the name.
    std::uint32_t errors = info.errors & ~(be_strict ? 0u : kLaxIgnored);
    if (errors != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

plink::Result<std::string> domain_to_ascii_checked(std::string_view domain, bool be_strict) {
  std::optional<std::string> ascii;
  bool is_ascii = true;
  for (char c : domain) is_ascii = is_ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII in lax mode skips ICU entirely; only case changes.
  if (is_ascii && !be_strict) {
    // ASCII names are only lower-cased: browsers keep even malformed "xn--" labels as typed.
    ascii.emplace(domain);
    for (char& c : *ascii) c = to_lower(c);
  } else {
    ascii = uts46_to_ascii(domain, be_strict);
  }
  // An ICU failure and an empty result give the same message.
  if (!ascii || ascii->empty()) return make_error("invalid international domain name");
  for (char c : *ascii) {
    auto u = static_cast<unsigned char>(c);
    // Checked on the converted name, so the rule covers both the ASCII shortcut and ICU's output.
    // '%', DEL and every byte up to 0x20 are rejected, a wider set than opaque hosts reject.
    bool forbidden = u <= 0x20 || u == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' ||
                     c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    if (forbidden) return make_error("invalid domain character");
  }
  return std::move(*ascii);
}

}  // namespace detail

// Runs the same checks but drops the error text, so any failure becomes nullopt.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  auto result = detail::domain_to_ascii_checked(domain, be_strict);
  if (!result.ok()) return std::nullopt;
  return std::move(result.value());
}

}  // namespace plink::url
