// libFuzzer target: parsing never crashes, and a parsed URL's href parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/lib/url/url.h"

namespace {

void check_idempotent(const plink::url::Url& url) {
  const std::string href = url.href();
  auto again = plink::url::parse_url(href);
  // abort() rather than a return, so libFuzzer records the input as a crash when the href fails to
  // parse again or parses to a different href.
  if (!again.ok() || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once per process; .value() relies on this fixed text parsing.
  static const plink::url::Url base = plink::url::parse_url("https://user:pw@vimbala.example:8443/a/b?q#f").value();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto url = plink::url::parse_url(input); url.ok()) check_idempotent(url.value());
  // The same bytes again, resolved against the base, so that relative references reach the
  // resolution code.
  if (auto url = plink::url::parse_url(input, &base); url.ok()) check_idempotent(url.value());
  return 0;
}
