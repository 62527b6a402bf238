// A small HTTP/1.1 client over libcurl for the site probe and the updater: GET only, explicit proxy, root set,
// redirect policy and time limit. A client belongs to one thread at a time; build one per operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/lib/result.h"

namespace plink {
struct Os;
}

namespace plink::http {

// What failed, with the display texts the pages and the run log show.
enum class FailureKind {
  kBuilder,   // "builder error"
  kRequest,   // "error sending request"
  kRedirect,  // "error following redirect"
  kBody,      // "request or response body error"
  kDecode,    // "error decoding response body"
  kUpgrade,   // "error upgrading connection"
};

struct Failure {
  FailureKind kind = FailureKind::kRequest;
  bool timeout = false;             // the time limit expired, or a cause was a time-out
  bool connect = false;             // resolving, connecting, the proxy tunnel or the TLS handshake failed
  std::optional<std::string> url;   // the serialized URL the failure concerns
  std::string detail;               // libcurl's own message; for debugging, never shown

  // "{kind text}" or "{kind text} for url ({url})"; causes are never appended.
  std::string text() const;
};

std::string_view kind_text(FailureKind kind);

// The proxy for each scheme (none: direct) and the hosts reached directly (libcurl's NOPROXY list).
struct ProxySettings {
  std::optional<std::string> http;
  std::optional<std::string> https;
  std::string no_proxy;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
std::optional<std::string> process_env(std::string_view name);

// The system proxy settings: environment (upper-case name first, then lower-case), then the Internet
// Settings values of the current user's registry when ProxyEnable is non-zero; REQUEST_METHOD disables all.
ProxySettings system_proxy_settings(Os& os, const EnvLookup& env = process_env);

struct Header {
  std::string name;
  std::string value;
};

struct ClientOptions {
  std::vector<Header> default_headers;            // sent with every request
  std::optional<std::chrono::milliseconds> total_timeout;  // per request, redirects (and a streamed body) included
  std::optional<std::string> root_pem;            // trusted roots as PEM; none: the system store
  ProxySettings proxy;
  int max_redirects = 10;                         // one more fails as "error following redirect"
  std::vector<std::string> connect_to;            // libcurl CONNECT_TO entries "host:port:addr:port" (tests)
};

struct ResponseHead {
  std::uint16_t status = 0;
  std::string url;  // the final URL after redirects
  std::vector<Header> headers;
  std::optional<std::uint64_t> content_length;

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// Receives the body in pieces; answering false ends the transfer as a body error.
using BodySink = std::function<bool(std::string_view piece)>;
// Sees the final response head before any body byte; answering false skips the body.
using HeadFilter = std::function<bool(const ResponseHead& head)>;

class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  struct State;

 private:
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

  friend Result<Client, Failure> build_client(ClientOptions options);
  friend Result<ResponseHead, Failure> send_get(Client& client, std::string_view url, const BodySink& body,
                                                const HeadFilter& want_body);
};

// Fails as "builder error" for a header value with a byte below 0x20 other than tab, or 0x7F, or when
// libcurl cannot be set up.
Result<Client, Failure> build_client(ClientOptions options);

// One GET with the client's redirect policy. Without a body sink it answers as soon as the final response
// head has arrived and never reads the body; with one it streams the final body to the sink first, unless
// `want_body` declines it for that head.
Result<ResponseHead, Failure> send_get(Client& client, std::string_view url, const BodySink& body = nullptr,
                                       const HeadFilter& want_body = nullptr);

}  // namespace plink::http
