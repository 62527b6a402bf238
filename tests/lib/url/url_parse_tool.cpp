// Test driver: one JSON array [input, base-or-null] per line in, one JSON object per line out.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/lib/url/url.h"

namespace {

nlohmann::json describe(const std::string& line) {
  const nlohmann::json failure = {{"failure", true}};
  // A non-throwing parse: malformed JSON yields a discarded value, which fails is_array() and is
  // answered with the failure object.
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_array() || request.size() != 2 || !request[0].is_string()) return failure;
  std::optional<plink::url::Url> base;
  // The base must be a string or null; any other type is answered as a failure.
  if (request[1].is_string()) {
    auto parsed = plink::url::parse_url(request[1].get<std::string>());
    if (!parsed.ok()) return failure;
    base = std::move(parsed.value());
  } else if (!request[1].is_null()) {
    return failure;
  }
  auto url = plink::url::parse_url(request[0].get<std::string>(), base ? &*base : nullptr);
  if (!url.ok()) return failure;
  // The keys match the fields the conformance test compares, without origin.
  return {{"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username},
          {"password", url->password},   {"host", url->host_port()},    {"hostname", url->hostname()},
          {"port", url->port_text()},    {"pathname", url->pathname()}, {"search", url->search()},
          {"hash", url->hash()}};
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Empty lines produce no output line.
    if (line.empty()) continue;
    // dump(-1, ...) keeps each object on one line. With error_handler_t::replace, invalid UTF-8
    // inside the strings is substituted instead of throwing, so every input line still gets an
    // answer.
    std::cout << describe(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
