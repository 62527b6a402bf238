// URL parsing as browsers do it (the WHATWG URL Standard); pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/result.h"

namespace plink::url {

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised: domain / dotted IPv4 / "[v6]" / opaque; "" for an empty host
  std::optional<std::uint16_t> port;  // none when default or absent
  std::vector<std::string> path_segments;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;
  std::string origin() const;  // "null" for opaque origins
  std::string protocol() const;
  std::string host_port() const;  // the "host" getter
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;
};

// error() is the display text of the failure, e.g. "invalid port number".
plink::Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Domain to ASCII (UTS #46, non-transitional); none on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

}  // namespace plink::url
