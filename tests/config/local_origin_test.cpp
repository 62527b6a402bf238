/*
 * Tests answer_local_request, which turns a URL into a bundle key, reads that page, and returns a
 * status, a Content-Type and an Access-Control-Allow-Origin header that names the origin passed
 * in. A good request of the origin gets 200, and a URL outside the origin gets 404 with a fixed
 * text. A miss with no readable index fallback gets 500 naming the decoded path. Lookup tries the
 * exact key, then a ".html" candidate, then a "/index.html" candidate, then the root index.
 * local_content_type is tested on its own: it checks body signatures first (except for ".svg"
 * paths), then a case-sensitive extension table, and falls back to text/html.
 */
#include "host/config/local_origin.h"

#include <gtest/gtest.h>

#include <string>

#include "plink_test_pages.h"

namespace plink {
namespace {

using namespace std::literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Copies the body bytes into a string, so bodies compare with == and print readably when an
// expectation fails.
std::string text(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

// Reads the expected body straight from the fixture by key. A missing key fails the current test
// and returns an empty string.
std::string page(std::string_view key) {
  const auto bytes = read_page(test_pages::fixture, key);
  EXPECT_TRUE(bytes.has_value()) << key;
  return bytes ? text(*bytes) : std::string();
}

// One served case: the URL sent, the fixture key whose bytes must come back as the body, and the
// expected Content-Type.
struct Served {
  std::string_view url;
  std::string_view file;  // the key whose bytes are the body
  std::string_view type;
};

TEST(LocalOrigin, AnswersEachRequestFromTheRightFileAndType) {
  // Some traced cases. Query and fragment are dropped first, so "?x=/settings.html" still gets the
  // index. "%6D" decodes to "m" before lookup. "/styles.css/" loses its trailing slash. "%5C"
  // decodes to a backslash, which then acts as a separator. "." segments and doubled slashes
  // collapse. Paths with "..", even written as %2E%2E, are not resolved upward and end at
  // index.html. "/logo" finds neither "/logo.html" nor "/logo/index.html", so it also gets the
  // index. "/missing.svg" gets the index body but keeps the svg type, because the type follows the
  // requested path.
  const Served cases[] = {
      {"plink://localhost", "/index.html", "text/html"},
      {"plink://localhost/", "/index.html", "text/html"},
      {"plink://localhost/index.html?v=2#top", "/index.html", "text/html"},
      {"plink://localhost/index.html#a?b", "/index.html", "text/html"},
      {"plink://localhost/?x=/settings.html", "/index.html", "text/html"},
      // The ".html" candidate; typed by its (indented, upper-case) HTML signature.
      {"plink://localhost/settings", "/settings.html", "text/html"},
      {"plink://localhost/styles.css/", "/styles.css", "text/css"},
      {"plink://localhost/main.js", "/main.js", "text/javascript"},
      {"plink://localhost/%6Dain.js", "/main.js", "text/javascript"},
      {"plink://localhost/two%20words.txt", "/two words.txt", "text/plain"},
      // Unknown paths get index.html, typed by its body rather than the requested extension.
      {"plink://localhost/nothing-here.js", "/index.html", "text/html"},
      {"plink://localhost/Index.html", "/index.html", "text/html"},
      {"plink://localhost/notes", "/index.html", "text/html"},
      {"plink://localhost/logo.png", "/logo.png", "image/png"},
      {"plink://localhost/logo", "/index.html", "text/html"},
      // ".svg" paths skip the signatures: this one starts with "<!-- ", an HTML signature.
      {"plink://localhost/icon.svg", "/icon.svg", "image/svg+xml"},
      {"plink://localhost/missing.svg", "/index.html", "image/svg+xml"},
      // The "/index.html" candidate and the key normalisation.
      {"plink://localhost/docs", "/docs/index.html", "text/html"},
      {"plink://localhost/docs/", "/docs/index.html", "text/html"},
      {"plink://localhost/docs%5Cindex.html", "/docs/index.html", "text/html"},
      {"plink://localhost/.//docs/./index.html", "/docs/index.html", "text/html"},
      {"plink://localhost/docs/../settings.html", "/index.html", "text/html"},
      {"plink://localhost/%2E%2E/main.js", "/index.html", "text/html"},
  };
  // All cases share one test, so SCOPED_TRACE tags any failure with the URL that caused it.
  for (const Served& c : cases) {
    SCOPED_TRACE(c.url);
    const LocalResponse r = answer_local_request(test_pages::fixture, kLocalOrigin, c.url);
    EXPECT_EQ(r.status, 200);
    // Headers compare as an ordered list: Content-Type first, then the origin header.
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", std::string(c.type)}, {"Access-Control-Allow-Origin", "plink://localhost"}}));
    EXPECT_EQ(text(r.body), page(c.file));
  }
}

// The origin is a parameter and not fixed to the plink scheme: an http loopback origin with a port
// is served the same way and echoed back in the header.
TEST(LocalOrigin, ServesUnderAnyOriginAndNamesItInTheHeader) {
  const std::string origin = "http://127.0.0.1:39917";
  const LocalResponse r = answer_local_request(test_pages::fixture, origin, origin + "/main.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/javascript"}, {"Access-Control-Allow-Origin", origin}}));
  EXPECT_EQ(text(r.body), page("/main.js"));
}

TEST(LocalOrigin, RefusesWhatIsNoRequestOfTheLocalOrigin) {
  // Each URL differs from the origin in scheme, userinfo, port, host or form, or cannot be parsed.
  // None is served, even when "localhost" appears somewhere inside it.
  for (std::string_view url : {"https://vimbala.example/settings.html", "plink://x@localhost/settings.html",
                               "plink://localhost:x@localhost/main.js", "plink://:x@localhost/main.js",
                               "plink://localhost:80/main.js", "plink://localhost.evil/main.js",
                               "plink://evil/localhost/main.js", "plink:localhost/main.js", "plink:///main.js",
                               "http://localhost/main.js", "plink://localhost:99999/", "not a url"}) {
    SCOPED_TRACE(url);
    const LocalResponse r = answer_local_request(test_pages::fixture, kLocalOrigin, url);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "plink://localhost"}}));
    EXPECT_EQ(text(r.body), "not a local-origin request");
  }
}

// Without index.html every lookup can fail; the answer shows the decoded path.
TEST(LocalOrigin, MissingIndexAnswers500WithTheDecodedPath) {
  // Paths are percent-decoded as UTF-8. An invalid byte, an overlong form or an encoded surrogate
  // gives one U+FFFD per byte, while a truncated sequence gives a single mark. Malformed escapes
  // such as "%zz" stay as written, and a decoded "%2F" stays a slash. The leading and trailing
  // slashes go, so "//" names an empty path while the bare root names index.html.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plink://localhost", "index.html"},
      {"plink://localhost/", "index.html"},
      {"plink://localhost/a%20b/", "a b"},
      {"plink://localhost/%C3%A9.js", "\u00e9.js"},
      {"plink://localhost/%FF.js", "\uFFFD.js"},
      {"plink://localhost/%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"plink://localhost/%E2%82x", "\uFFFDx"},               // one truncated sequence, one mark
      {"plink://localhost/%C0%AF", "\uFFFD\uFFFD"},           // overlong "/"
      {"plink://localhost/%zz%4", "%zz%4"},
      {"plink://localhost/%2Fetc", "/etc"},
      {"plink://localhost//", ""},
      {"plink://localhost/a/b.js?q#f", "a/b.js"},
  };
  // This bundle holds only settings.html. No requested file is in it and it has no index to fall
  // back to, so every case must reach 500, exactly as with the empty bundle.
  const PageEntry only_settings[] = {{"/settings.html", find_page_entry(test_pages::fixture, "/settings.html")->data}};
  for (const PageBundle& bundle : {PageBundle{}, PageBundle{only_settings}}) {
    for (const auto& [url, path] : cases) {
      SCOPED_TRACE(url);
      const LocalResponse r = answer_local_request(bundle, kLocalOrigin, url);
      EXPECT_EQ(r.status, 500);
      EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "plink://localhost"}}));
      EXPECT_EQ(text(r.body), "asset not found: "s + std::string(path));
    }
  }
}

// An entry whose bytes fail to decode counts as absent, and lookup moves on to the next candidate.
// The garbage "/docs.html" is passed over for "/docs/index.html". The cut "/page.html" leaves
// "/page" with only the index.
TEST(LocalOrigin, DamagedEntriesFallThroughToTheNextCandidate) {
  const std::vector<std::uint8_t> garbage(40, 0xFF);
  const auto& fx = test_pages::fixture;
  const auto data = [&](std::string_view key) { return find_page_entry(fx, key)->data; };
  // Drops the last two compressed bytes, which the bundle then cannot decode.
  const auto truncated = data("/docs/index.html").first(data("/docs/index.html").size() - 2);
  const PageEntry entries[] = {
      {"/docs.html", garbage},              // damaged: "/docs" goes on to "/docs/index.html"
      {"/docs/index.html", data("/docs/index.html")},
      {"/index.html", data("/index.html")},
      {"/page.html", truncated},            // truncated: "/page" ends at index.html
      {"/settings.html", data("/settings.html")},
  };
  const PageBundle bundle{entries};
  EXPECT_EQ(text(answer_local_request(bundle, kLocalOrigin, "plink://localhost/docs").body), page("/docs/index.html"));
  EXPECT_EQ(text(answer_local_request(bundle, kLocalOrigin, "plink://localhost/page").body), page("/index.html"));

  // With the index damaged, an existing candidate is still served. A miss has no fallback left, so
  // it answers 500 naming the requested path.
  const PageEntry broken_index[] = {{"/index.html", garbage}, {"/settings.html", data("/settings.html")}};
  const LocalResponse served = answer_local_request(PageBundle{broken_index}, kLocalOrigin, "plink://localhost/settings");
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(text(served.body), page("/settings.html"));
  const LocalResponse missing = answer_local_request(PageBundle{broken_index}, kLocalOrigin, "plink://localhost/x.js");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(text(missing.body), "asset not found: x.js");
}

// One typing case: the request path, the raw body bytes, and the Content-Type that must result.
struct Typed {
  std::string_view path;
  std::string_view body;
  std::string_view type;
};

TEST(LocalOrigin, ContentTypeFromSignatureThenExtension) {
  // The sv literals keep embedded zero bytes that a plain char pointer would cut short. HTML and
  // XML signatures may follow leading white space, but a shebang must start at byte zero, so "
  // #!/bin/sh" falls through to the ".txt" entry. Extension cases take the text after the last "."
  // of the whole path: "a.tar.gz" looks up "gz", "v1.2/readme" looks up "2/readme", and "a.JS"
  // misses because case matters. Each of these misses ends at text/html.
  const Typed cases[] = {
      // Magic numbers win over the extension.
      {"a.js", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
      {"a.txt", "\xFF\xD8\xFF\xE0\0\x10JFIF"sv, "image/jpeg"},
      {"a.txt", "GIF89a\1\0\1\0"sv, "image/gif"},
      {"a.txt", "RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
      {"a.txt", "RIFF\x24\0\0\0WAVEfmt "sv, "audio/wav"},
      {"a.txt", "BM\x36\0\0\0"sv, "image/bmp"},
      {"a.txt", "\0\0\1\0\1\0\x10\x10"sv, "image/vnd.microsoft.icon"},
      {"a.txt", "ID3\4\0\0"sv, "audio/mpeg"},
      {"a.txt", "OggS\0\2"sv, "audio/ogg"},
      {"a.txt", "fLaC\0\0\0\x22"sv, "audio/flac"},
      {"a.txt", "\0\0\0\x20" "ftypisom\0\0\2\0"sv, "video/mp4"},
      {"a.txt", "\0\0\0\x14" "ftypqt  \0\0\2\0"sv, "video/quicktime"},
      {"a.txt", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08\x42\x82\x84webm"sv,
       "video/webm"},
      {"a.txt", "wOF2\0\1\0\0"sv, "font/woff2"},
      {"a.txt", "wOFF\0\1\0\0"sv, "font/woff"},
      {"a.txt", "\0\1\0\0\0\x10\0\x80"sv, "font/ttf"},
      {"a.txt", "PK\3\4\x14\0"sv, "application/zip"},
      {"a.txt", "\x1F\x8B\x08\0"sv, "application/gzip"},
      {"a.txt", "%PDF-1.7\n"sv, "application/pdf"},
      {"a.txt", "MZ\x90\0"sv, "application/vnd.microsoft.portable-executable"},
      {"a.txt", "\x7F" "ELF\2\1\1"sv, "application/x-elf"},
      {"a.txt", "\0asm\1\0\0\0"sv, "application/wasm"},
      // HTML signatures: leading white space, any letter case, a space or ">" after the tag.
      {"a.js", "<!doctype html>"sv, "text/html"},
      {"a.js", "\t\n\f\r <HtMl lang=\"zh\">"sv, "text/html"},
      {"a.css", "<a href=x>"sv, "text/html"},
      {"a.css", "<b>bold"sv, "text/html"},
      {"a.css", "<br>"sv, "text/html"},
      {"a.css", "<h1>t</h1>"sv, "text/html"},
      {"a.css", "<!-- note -->"sv, "text/html"},
      {"a.css", "<script>x()</script>"sv, "text/html"},
      {"a.css", "<p\n>"sv, "text/css"},       // a line feed does not end the tag
      {"a.css", "<!---->"sv, "text/css"},
      {"a.css", "<htmlx>"sv, "text/css"},
      {"a.css", "<div"sv, "text/css"},        // no terminating byte at the end of the body
      {"a.css", "\xEF\xBB\xBF<html>"sv, "text/css"},  // a byte-order mark is no white space
      // XML and shell scripts.
      {"a.txt", "  <?xml version=\"1.0\"?>"sv, "text/xml"},
      {"a.txt", "#!/bin/sh\necho"sv, "text/x-shellscript"},
      {"a.txt", " #!/bin/sh"sv, "text/plain"},
      // ".svg" paths never look at the body.
      {"a.svg", "\x89PNG\r\n\x1a\n"sv, "image/svg+xml"},
      {"a.svg", "<html>"sv, "image/svg+xml"},
      // The extension table: text after the last ".", case-sensitive.
      {"a.bin", "x"sv, "application/octet-stream"},
      {"a.less", "x"sv, "text/css"},
      {"a.sass", "x"sv, "text/css"},
      {"a.styl", "x"sv, "text/css"},
      {"a.csv", "a,b"sv, "text/csv"},
      {"a.html", "plain words"sv, "text/html"},
      {"favicon.ico", "x"sv, "image/vnd.microsoft.icon"},
      {"a.mjs", "export {}"sv, "text/javascript"},
      {"a.json", "{}"sv, "application/json"},
      {"a.jsonld", "{}"sv, "application/ld+json"},
      {"a.mp4", "x"sv, "video/mp4"},
      {"a.rtf", "x"sv, "application/rtf"},
      {"a.txt", ""sv, "text/plain"},
      {"a.JS", "x"sv, "text/html"},
      {"a.tar.gz", "x"sv, "text/html"},
      {"v1.2/readme", "x"sv, "text/html"},
      {"README", "x"sv, "text/html"},
      {"", ""sv, "text/html"},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + std::string(c.body));
    // Views the literal's chars as bytes without copying; string literals have static storage, so
    // the span stays valid.
    const std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(c.body.data()), c.body.size());
    EXPECT_EQ(local_content_type(c.path, body), c.type);
  }
}

}  // namespace
}  // namespace plink
