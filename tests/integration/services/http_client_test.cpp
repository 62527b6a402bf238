/*
 * Integration tests for the HTTP client, run against loopback servers whose modes each answer in
 * one fixed way. Each test builds a client from options_for, which routes the host of kRoot to one
 * server mode through connect_to and trusts the servers' CA, then sends a GET and checks the
 * response head or the classified failure. Every test reaches the same LoopbackServers object
 * through get(), so tests that read recorded requests call clear_requests first to count only
 * their own traffic. Failures are judged by kind, the timeout and connect flags, and text().
 */
#include "host/services/http_client.h"

#include <gtest/gtest.h>

#include "loopback_servers.h"
#include "plink_build_config.h"

namespace plink::http {
namespace {

using plink::testing::LoopbackServers;

// The host is reached only through the connect_to entry that options_for sets, and tests compare
// head->url to this string exactly, trailing slash included.
constexpr char kRoot[] = "https://vimbala.example/";

// Sets an 8-second total limit and puts the loopback servers' CA in root_pem; callers change
// single fields of the result to vary one setting.
ClientOptions options_for(const std::string& mode) {
  auto& servers = LoopbackServers::get();
  ClientOptions o;
  o.default_headers = {{"Accept", "*/*"}, {"User-Agent", "PlinkTest/1.0"}};
  o.total_timeout = std::chrono::seconds(8);
  o.root_pem = servers.ca_pem();
  o.connect_to = {servers.connect_to(mode)};
  return o;
}

// A build failure is returned as the same Failure type, so callers check a single Result for both
// steps.
Result<ResponseHead, Failure> head_of(const std::string& mode, std::string_view url = kRoot) {
  auto client = build_client(options_for(mode));
  if (!client) return client.failure();
  return send_get(*client, url);
}

// 302, 304, 399 and 4xx are reported as final statuses rather than failures, and url stays kRoot,
// so none of these modes led the client to another URL.
TEST(HttpClient, FinalStatusOfEachResponse) {
  struct Case {
    std::string mode;
    std::uint16_t status;
  } cases[] = {{"status-200", 200}, {"status-399", 399}, {"status-400", 400}, {"status-404", 404},
               {"status-304", 304}, {"status-302", 302}, {"head-only", 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto head = head_of(c.mode);
    ASSERT_TRUE(head.ok()) << head.failure().text() << " / " << head.failure().detail;
    EXPECT_EQ(head->status, c.status);
    EXPECT_EQ(head->url, kRoot);
  }
}

// Map equality fails on any header beyond Host, Accept and User-Agent, so the client must add none
// of its own.
TEST(HttpClient, SendsOnlyTheDefaultHeadersOverHttp11) {
  auto& servers = LoopbackServers::get();
  servers.clear_requests();
  ASSERT_TRUE(head_of("status-200").ok());
  auto seen = servers.requests("status-200");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["path"], "/");
#ifndef _WIN32
  // libcurl's Schannel code offers ALPN only when built with MSVC, so the MinGW build offers none.
  EXPECT_EQ(seen[0]["alpn"], "http/1.1");
#endif
  std::map<std::string, std::string> got;
  // Headers come as name/value pairs; a repeated name keeps only its last value here.
  for (auto& h : seen[0]["headers"]) got[h[0]] = h[1];
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"Host", "vimbala.example"}, {"Accept", "*/*"}, {"User-Agent", "PlinkTest/1.0"}}));
}

// The limit is ten hops: redirects-10 still ends at 200, while redirects-11 fails as kRedirect
// with neither flag set and a text naming the eleventh hop.
TEST(HttpClient, FollowsUpToTenRedirectsAndFailsTheEleventh) {
  auto three = head_of("redirects-3");
  ASSERT_TRUE(three.ok()) << three.failure().text();
  EXPECT_EQ(three->status, 200);
  EXPECT_EQ(three->url, "https://vimbala.example/hop/3");

  auto ten = head_of("redirects-10");
  ASSERT_TRUE(ten.ok()) << ten.failure().text();
  EXPECT_EQ(ten->status, 200);

  auto eleven = head_of("redirects-11");
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.failure().kind, FailureKind::kRedirect);
  EXPECT_FALSE(eleven.failure().timeout);
  EXPECT_FALSE(eleven.failure().connect);
  EXPECT_EQ(eleven.failure().text(), "error following redirect for url (https://vimbala.example/hop/11)");
}

// The cookie mode records two requests, the second being the redirect to /after; that one must
// carry no Cookie header.
TEST(HttpClient, KeepsNoCookieAcrossARedirect) {
  auto& servers = LoopbackServers::get();
  servers.clear_requests();
  auto head = head_of("cookie");
  ASSERT_TRUE(head.ok()) << head.failure().text();
  EXPECT_EQ(head->status, 200);
  auto seen = servers.requests("cookie");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1]["path"], "/after");
  for (auto& h : seen[1]["headers"]) EXPECT_NE(h[0], "Cookie");
}

// All 100000 bytes must reach the sink and match content_length; a sink that returns false aborts
// the transfer as a body error.
TEST(HttpClient, StreamsTheBodyToTheSink) {
  auto client = build_client(options_for("chunks"));
  ASSERT_TRUE(client.ok());
  std::size_t received = 0;
  auto head = send_get(*client, kRoot, [&](std::string_view piece) {
    received += piece.size();
    return true;
  });
  ASSERT_TRUE(head.ok()) << head.failure().text();
  EXPECT_EQ(head->content_length, 100000u);
  EXPECT_EQ(received, 100000u);

  auto refused = send_get(*client, kRoot, [](std::string_view) { return false; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.failure().text(), "request or response body error for url (https://vimbala.example/)");
}

// Every case fails as kRequest with the same text, so only the connect flag tells them apart: a
// server that closes without responding is not a connect failure, while a refused port, an
// unresolved name and an untrusted certificate are.
TEST(HttpClient, ClassifiesFailuresToReach) {
  auto& servers = LoopbackServers::get();
  struct Case {
    std::string name;
    std::vector<std::string> connect_to;
    std::string url;
    std::optional<std::string> roots;
    bool connect;
    std::string text;
  } cases[] = {
      {"closed without response", {servers.connect_to("close")}, kRoot, servers.ca_pem(), false,
       "error sending request for url (https://vimbala.example/)"},
      {"refused port", {"vimbala.example:443:127.0.0.1:" + std::to_string(LoopbackServers::refused_port())}, kRoot,
       servers.ca_pem(), true, "error sending request for url (https://vimbala.example/)"},
      {"name does not resolve", {}, "https://no-such-host.invalid/", servers.ca_pem(), true,
       "error sending request for url (https://no-such-host.invalid/)"},
      {"untrusted certificate", {servers.connect_to("status-200")}, kRoot, std::string(""), true,
       "error sending request for url (https://vimbala.example/)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both connect_to and roots are replaced per case; an empty connect_to sends the .invalid name
    // to the resolver, and an empty root_pem string, unlike nullopt, leaves the CA untrusted.
    auto o = options_for("status-200");
    o.connect_to = c.connect_to;
    o.root_pem = c.roots;
    auto client = build_client(o);
    ASSERT_TRUE(client.ok());
    auto head = send_get(*client, c.url);
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.failure().kind, FailureKind::kRequest);
    EXPECT_FALSE(head.failure().timeout) << head.failure().detail;
    EXPECT_EQ(head.failure().connect, c.connect) << head.failure().detail;
    EXPECT_EQ(head.failure().text(), c.text);
  }
}

#ifdef _WIN32
// With root_pem as nullopt the system store decides and accepts the CA; with the built-in bundle
// alone the handshake fails as a connect failure.
TEST(HttpClient, TheSystemStoreCountsOnlyWithoutRootsOfItsOwn) {
  // Under Wine the test CA sits in the root store for the run: trusted there, and by nothing built in.
  auto o = options_for("status-200");
  o.root_pem = std::nullopt;
  auto system = build_client(o);
  ASSERT_TRUE(system.ok());
  auto head = send_get(*system, kRoot);
  ASSERT_TRUE(head.ok()) << head.failure().text() << " / " << head.failure().detail;
  EXPECT_EQ(head->status, 200);

  o.root_pem = std::string(build::kCaBundlePem);
  auto built_in = build_client(o);
  ASSERT_TRUE(built_in.ok());
  auto refused = send_get(*built_in, kRoot);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.failure().connect) << refused.failure().detail;
}
#endif

// The hang mode never sends a head, so the 300 ms total limit must end the wait with timeout set.
TEST(HttpClient, TimeLimitCoversTheWaitForTheHead) {
  auto o = options_for("hang");
  o.total_timeout = std::chrono::milliseconds(300);
  auto client = build_client(o);
  ASSERT_TRUE(client.ok());
  auto head = send_get(*client, kRoot);
  ASSERT_FALSE(head.ok());
  EXPECT_TRUE(head.failure().timeout) << head.failure().detail;
}

// The proxy must see exactly one CONNECT for the tunnel; a no_proxy entry for the host bypasses
// it, and a proxy that refuses counts as connect, not timeout.
TEST(HttpClient, TunnelsThroughTheConfiguredProxy) {
  auto& servers = LoopbackServers::get();
  servers.clear_requests();
  auto o = options_for("status-200");
  o.proxy.https = "http://127.0.0.1:" + std::to_string(servers.port("proxy"));
  auto client = build_client(o);
  ASSERT_TRUE(client.ok());
  auto head = send_get(*client, kRoot);
  ASSERT_TRUE(head.ok()) << head.failure().text() << " / " << head.failure().detail;
  EXPECT_EQ(head->status, 200);
  auto tunnels = servers.requests("proxy");
  ASSERT_EQ(tunnels.size(), 1u);
  EXPECT_EQ(tunnels[0]["method"], "CONNECT");

  // A host on the no-proxy list is reached directly.
  servers.clear_requests();
  o.proxy.no_proxy = "vimbala.example";
  auto direct = build_client(o);
  ASSERT_TRUE(direct.ok());
  ASSERT_TRUE(send_get(*direct, kRoot).ok());
  EXPECT_TRUE(servers.requests("proxy").empty());

  // A proxy that refuses the tunnel is a failure to connect.
  o.proxy.no_proxy.clear();
  o.proxy.https = "http://127.0.0.1:" + std::to_string(servers.port("proxy-refuse"));
  auto refused = build_client(o);
  ASSERT_TRUE(refused.ok());
  auto failed = send_get(*refused, kRoot);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.failure().connect) << failed.failure().detail;
  EXPECT_FALSE(failed.failure().timeout);
}

// CR, LF, NUL, DEL and other control bytes in a header value make build_client fail with "builder
// error", while a tab inside a value is accepted.
TEST(HttpClient, RefusesHeaderValuesThatAreNoValidHeader) {
  for (const std::string& bad : std::vector<std::string>{"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f" "b", "a\x1f" "b"}) {
    auto o = options_for("status-200");
    o.default_headers = {{"User-Agent", bad}};
    auto client = build_client(o);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.failure().text(), "builder error");
  }
  auto o = options_for("status-200");
  o.default_headers = {{"User-Agent", "tab\tinside"}};
  EXPECT_TRUE(build_client(o).ok());
}

}  // namespace
}  // namespace plink::http
