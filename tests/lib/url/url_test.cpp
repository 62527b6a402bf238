// What the navigation policy and the site probe rely on in the parsed form, and the failure texts.
#include <gtest/gtest.h>

#include "host/lib/url/url.h"

namespace {

using plink::url::parse_url;

// The cases cover case folding of scheme and host, IPv6 compression, hexadecimal IPv4 shorthand,
// dot segments (including "%2e%2E") and an encoded slash that stays inside one segment. They also
// cover a trailing slash, IDNA, and non-special schemes with no host.
TEST(ParseUrl, GivesTheFormTheNavigationPolicyCompares) {
  struct Case {
    const char* input;
    const char* scheme;
    const char* host;  // nullptr: no host
    const char* path;
    const char* href;
  };
  const Case cases[] = {
      {"HTTPS://WWW.Vimbala.Example/Watch", "https", "www.vimbala.example", "/Watch",
       "https://www.vimbala.example/Watch"},
      {"https://user:pw@vimbala.example:8443/__plink__/quit?x=1#f", "https", "vimbala.example", "/__plink__/quit",
       "https://user:pw@vimbala.example:8443/__plink__/quit?x=1#f"},
      {"https://[0:0::1]/", "https", "[::1]", "/", "https://[::1]/"},
      {"http://0x7f.1/", "http", "127.0.0.1", "/", "http://127.0.0.1/"},
      {"https://vimbala.example/a/./b/../../__plink__/esc", "https", "vimbala.example", "/__plink__/esc",
       "https://vimbala.example/__plink__/esc"},
      {"https://vimbala.example/a/%2e%2E/__plink__/quit", "https", "vimbala.example", "/__plink__/quit",
       "https://vimbala.example/__plink__/quit"},
      {"https://vimbala.example/__plink__%2Fquit", "https", "vimbala.example", "/__plink__%2Fquit",
       "https://vimbala.example/__plink__%2Fquit"},
      {"https://vimbala.example/__plink__/quit/", "https", "vimbala.example", "/__plink__/quit/",
       "https://vimbala.example/__plink__/quit/"},
      {"https://bücher.vimbala.example/", "https", "xn--bcher-kva.vimbala.example", "/",
       "https://xn--bcher-kva.vimbala.example/"},
      {"mailto:someone@vimbala.example", "mailto", nullptr, "someone@vimbala.example",
       "mailto:someone@vimbala.example"},
      {"about:blank", "about", nullptr, "blank", "about:blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    if (c.host) {
      // host is compared as an optional, so an empty but present host would not match a nullptr
      // column.
      EXPECT_EQ(url->host, std::optional<std::string>(c.host));
    } else {
      EXPECT_FALSE(url->host.has_value());
    }
    EXPECT_EQ(url->pathname(), c.path);
    EXPECT_EQ(url->href(), c.href);
  }
}

TEST(ParseUrl, SplitsUserinfoPortQueryAndFragmentOff) {
  // Userinfo ends at the last '@', so "p@ss" becomes the password with its '@' percent-encoded as
  // %40. The "%65" in the username stays encoded rather than being decoded to 'e'.
  auto url = parse_url("https://us%65r:p@ss@Vimbala.Example:8443/p?q=1#frag");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, std::optional<std::string>("vimbala.example"));
  // port is held as a number; host_port() and origin() turn it back into text.
  EXPECT_EQ(url->port, std::optional<std::uint16_t>(8443));
  EXPECT_EQ(url->host_port(), "vimbala.example:8443");
  EXPECT_EQ(url->pathname(), "/p");
  EXPECT_EQ(url->query, std::optional<std::string>("q=1"));
  EXPECT_EQ(url->fragment, std::optional<std::string>("frag"));
  EXPECT_EQ(url->origin(), "https://vimbala.example:8443");

  // The scheme's default port is dropped: port has no value and href omits ":443".
  auto default_port = parse_url("https://vimbala.example:443/");
  ASSERT_TRUE(default_port.ok());
  EXPECT_FALSE(default_port->port.has_value());
  EXPECT_EQ(default_port->href(), "https://vimbala.example/");
}

TEST(ParseUrl, ResolvesAgainstABase) {
  auto base = parse_url("https://vimbala.example/a/b/c?q#f");
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* input;
    const char* href;
  };
  // Against the base path /a/b/c?q#f: "d" replaces the last segment, and "../d" also climbs one
  // level. "?x" keeps the path but drops query and fragment, and "#g" keeps the query. "//" keeps
  // only the scheme, and the empty input keeps everything but the fragment.
  const Case cases[] = {
      {"d", "https://vimbala.example/a/b/d"},
      {"../d", "https://vimbala.example/a/d"},
      {"/d", "https://vimbala.example/d"},
      {"?x", "https://vimbala.example/a/b/c?x"},
      {"#g", "https://vimbala.example/a/b/c?q#g"},
      {"//other.example/", "https://other.example/"},
      {"", "https://vimbala.example/a/b/c?q"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input, &base.value());
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

// The error() texts are compared exactly, so any change to a parser message must be made here too.
TEST(ParseUrl, FailuresNameTheirCause) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"/just/a/path", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://vimbala.example:65536/", "invalid port number"},
      {"https://vimbala.example:8o/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://a b/", "invalid domain character"},
      {"https://xn--a.ß/", "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    ASSERT_FALSE(url.ok()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

}  // namespace

namespace {

// Passing true as the second argument selects strict mode; the one-argument call is lax.
TEST(DomainToAscii, StrictModeAddsHyphenStd3AndLengthRules) {
  struct Case {
    const char* domain;
    const char* lax;     // nullptr: failure
    const char* strict;  // nullptr: failure
  };
  // 64 bytes is one more than the DNS label limit of 63, which only strict mode enforces.
  const std::string long_label(64, 'a');
  const Case cases[] = {
      {"Bücher.Example", "xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"-x.example", "-x.example", nullptr},
      {"ab--c.example", "ab--c.example", nullptr},
      {"a_b.example", "a_b.example", nullptr},
      {long_label.c_str(), long_label.c_str(), nullptr},
      {"a b", nullptr, nullptr},
      {"\xC2\xAD", nullptr, nullptr},  // a soft hyphen alone maps to nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    auto lax = plink::url::domain_to_ascii(c.domain);
    auto strict = plink::url::domain_to_ascii(c.domain, true);
    // A nullptr column means the call must return nullopt.
    EXPECT_EQ(lax, c.lax ? std::optional<std::string>(c.lax) : std::nullopt);
    EXPECT_EQ(strict, c.strict ? std::optional<std::string>(c.strict) : std::nullopt);
  }
}

}  // namespace
