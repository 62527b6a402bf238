/*
 * Serves the page bundle for requests to the local origin and picks a content type for each
 * answer. answer_local_request checks that the URL names exactly that origin and takes the raw
 * path, decoding it only when it has "%" or non-ASCII bytes. It then tries a short list of bundle
 * keys built by to_key. local_content_type first sniffs the body against signatures and HTML
 * patterns, then falls back on the file extension. Every response carries Content-Type and an
 * Access-Control-Allow-Origin of the local origin.
 */
#include "host/config/local_origin.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "host/lib/url/url.h"
#include "host/lib/utf8/utf8.h"

namespace plink {
namespace {

using namespace std::literals;

// One fixed byte run that must appear at offset in the body.
struct Part {
  std::size_t offset = 0;
  std::string_view bytes;
};

// A format matches when its first part is present and, if the second part has bytes, that part
// too. For example, "RIFF" at 0 with "WEBP" at 8 is image/webp.
struct Signature {
  std::string_view type;
  Part first;
  Part second;  // empty bytes: no second part
};

// Magic numbers of common formats; the first match wins, so narrower patterns come first.
constexpr Signature kSignatures[] = {
    {"image/png", {0, "\x89PNG\r\n\x1a\n"sv}, {}},
    {"image/jpeg", {0, "\xFF\xD8\xFF"sv}, {}},
    {"image/gif", {0, "GIF87a"sv}, {}},
    {"image/gif", {0, "GIF89a"sv}, {}},
    {"image/webp", {0, "RIFF"sv}, {8, "WEBP"sv}},
    {"audio/wav", {0, "RIFF"sv}, {8, "WAVE"sv}},
    {"video/x-msvideo", {0, "RIFF"sv}, {8, "AVI "sv}},
    {"image/bmp", {0, "BM"sv}, {}},
    {"image/vnd.microsoft.icon", {0, "\0\0\1\0"sv}, {}},
    {"image/tiff", {0, "II*\0"sv}, {}},
    {"image/tiff", {0, "MM\0*"sv}, {}},
    {"image/avif", {4, "ftypavif"sv}, {}},
    {"image/heic", {4, "ftypheic"sv}, {}},
    {"audio/mp4", {4, "ftypM4A "sv}, {}},
    {"video/quicktime", {4, "ftypqt  "sv}, {}},
    {"video/mp4", {4, "ftyp"sv}, {}},
    {"audio/mpeg", {0, "ID3"sv}, {}},
    {"audio/mpeg", {0, "\xFF\xFB"sv}, {}},
    {"audio/mpeg", {0, "\xFF\xF3"sv}, {}},
    {"audio/mpeg", {0, "\xFF\xF2"sv}, {}},
    {"audio/aac", {0, "\xFF\xF1"sv}, {}},
    {"audio/aac", {0, "\xFF\xF9"sv}, {}},
    {"audio/ogg", {0, "OggS"sv}, {}},
    {"audio/flac", {0, "fLaC"sv}, {}},
    {"audio/aiff", {0, "FORM"sv}, {8, "AIFF"sv}},
    {"audio/midi", {0, "MThd"sv}, {}},
    {"audio/amr", {0, "#!AMR"sv}, {}},
    {"video/webm", {0, "\x1A\x45\xDF\xA3"sv}, {24, "webm"sv}},
    {"video/webm", {0, "\x1A\x45\xDF\xA3"sv}, {8, "webm"sv}},
    {"video/x-matroska", {0, "\x1A\x45\xDF\xA3"sv}, {}},
    {"video/x-flv", {0, "FLV\x01"sv}, {}},
    {"video/mpeg", {0, "\0\0\1\xBA"sv}, {}},
    {"video/mpeg", {0, "\0\0\1\xB3"sv}, {}},
    {"font/woff", {0, "wOFF"sv}, {}},
    {"font/woff2", {0, "wOF2"sv}, {}},
    {"font/ttf", {0, "\0\1\0\0\0"sv}, {}},
    {"font/otf", {0, "OTTO"sv}, {}},
    {"application/zip", {0, "PK\x03\x04"sv}, {}},
    {"application/gzip", {0, "\x1F\x8B\x08"sv}, {}},
    {"application/x-bzip2", {0, "BZh"sv}, {}},
    {"application/x-xz", {0, "\xFD" "7zXZ\0"sv}, {}},
    {"application/x-7z-compressed", {0, "7z\xBC\xAF\x27\x1C"sv}, {}},
    {"application/vnd.rar", {0, "Rar!\x1A\x07"sv}, {}},
    {"application/zstd", {0, "\x28\xB5\x2F\xFD"sv}, {}},
    {"application/x-tar", {257, "ustar"sv}, {}},
    {"application/pdf", {0, "%PDF-"sv}, {}},
    {"application/postscript", {0, "%!PS-Adobe-"sv}, {}},
    {"application/rtf", {0, "{\\rtf"sv}, {}},
    {"application/x-ole-storage", {0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv}, {}},
    {"application/vnd.microsoft.portable-executable", {0, "MZ"sv}, {}},
    {"application/x-elf", {0, "\x7F" "ELF"sv}, {}},
    {"application/x-mach-binary", {0, "\xCF\xFA\xED\xFE"sv}, {}},
    {"application/x-mach-binary", {0, "\xFE\xED\xFA\xCF"sv}, {}},
    {"application/wasm", {0, "\0asm"sv}, {}},
};

// The WHATWG HTML patterns; each must be followed by a space or ">".
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
    "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--",
};

struct Extension {
  std::string_view ext;
  std::string_view type;
};

// Extensions are compared exactly as written, case included.
constexpr Extension kExtensions[] = {
    {"bin", "application/octet-stream"}, {"css", "text/css"},
    {"less", "text/css"},                {"sass", "text/css"},
    {"styl", "text/css"},                {"csv", "text/csv"},
    {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},           {"mjs", "text/javascript"},
    {"json", "application/json"},        {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},                {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},            {"txt", "text/plain"},
};

std::string_view as_text(std::span<const std::uint8_t> body) {
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

bool has_part(std::string_view body, const Part& part) {
  // An offset past the end of the body is no match, rather than an out-of-range substr.
  return part.offset <= body.size() && body.substr(part.offset).starts_with(part.bytes);
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool matches_html(std::string_view text) {
  for (std::string_view tag : kHtmlTags) {
    // Example: "<P>" matches "<P" because the byte after the pattern is ">". "<PRE>" does not,
    // since "R" follows.
    if (text.size() <= tag.size()) continue;  // the terminating byte is required
    bool same = true;
    // Only the input is upper-cased, which is why the patterns are written in capitals; "<html "
    // matches "<HTML".
    for (std::size_t i = 0; i < tag.size() && same; ++i) same = ascii_upper(text[i]) == tag[i];
    const char next = text[tag.size()];
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

std::string_view sniff(std::string_view body) {
  for (const Signature& sig : kSignatures) {
    if (has_part(body, sig.first) && (sig.second.bytes.empty() || has_part(body, sig.second))) return sig.type;
  }
  std::size_t start = 0;
  while (start < body.size() && is_html_space(body[start])) ++start;
  // Leading HTML white space is skipped for the HTML and XML checks only. The "#!" check looks at
  // the body's very first bytes.
  const std::string_view text = body.substr(start);
  if (matches_html(text)) return "text/html";
  if (text.starts_with("<?xml")) return "text/xml";
  if (body.starts_with("#!")) return "text/x-shellscript";
  // An empty view means nothing was sniffed, and the caller falls back on the extension.
  return {};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" followed by two hex digits is one byte; any other "%" stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" needs two bytes after it. "%4" at the end is copied as is, and "%zz" stays as three
    // characters.
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Example: "a%2Fb" decodes to "a/b", which to_key then treats as two segments.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

// Both "/" and "\" separate segments; empty and "." segments go, ".." stays as it is.
std::string to_key(std::string_view candidate) {
  // Example: "a//./b\c" becomes "/a/b/c", and an input of only separators and dots becomes "/".
  std::string key;
  key.reserve(candidate.size() + 1);
  std::size_t start = 0;
  // The loop runs one past the end so the last segment is flushed like the others.
  for (std::size_t i = 0; i <= candidate.size(); ++i) {
    if (i < candidate.size() && candidate[i] != '/' && candidate[i] != '\\') continue;
    const std::string_view segment = candidate.substr(start, i - start);
    if (!segment.empty() && segment != ".") {
      key.push_back('/');
      key.append(segment);
    }
    start = i + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

std::vector<std::pair<std::string, std::string>> response_headers(std::string_view type,
                                                                  std::string_view local_origin) {
  return {{"Content-Type", std::string(type)}, {"Access-Control-Allow-Origin", std::string(local_origin)}};
}

// The request's path as sent, when the parsed URL names exactly the local origin: no user information, the same
// scheme, host and port. The path is taken from the text, not the parser's form: "." and ".." stay for the lookup.
std::optional<std::string_view> local_path(std::string_view local_origin, std::string_view url) {
  auto parsed = url::parse_url(url);
  // Any user name or password, or a URL without a host, rules the request out before the origin is
  // compared.
  if (!parsed || !parsed->username.empty() || !parsed->password.empty() || !parsed->host) return std::nullopt;
  // The origin is rebuilt from the parsed scheme and host, with ":port" added only when the parser
  // reports a port. It must equal local_origin as text.
  std::string origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  if (origin != local_origin) return std::nullopt;
  const std::size_t authority = url.find("://");
  if (authority == std::string_view::npos) return std::nullopt;
  const std::size_t start = url.find_first_of("/?#", authority + 3);
  if (start == std::string_view::npos) return std::string_view();
  const std::string_view rest = url.substr(start);
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::string_view local_content_type(std::string_view path, std::span<const std::uint8_t> body) {
  // SVG bodies are not sniffed, since one that starts with "<?xml" would otherwise come out as
  // text/xml.
  if (!path.ends_with(".svg")) {
    const std::string_view sniffed = sniff(as_text(body));
    if (!sniffed.empty()) return sniffed;
  }
  const std::size_t dot = path.rfind('.');
  // The extension is whatever follows the last dot; with no dot, the whole path is compared. An
  // unlisted extension gives text/html. Example: "about" served from "about.html" has no listed
  // extension and is typed text/html.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const Extension& e : kExtensions) {
    if (e.ext == ext) return e.type;
  }
  return "text/html";
}

LocalResponse answer_local_request(const PageBundle& bundle, std::string_view local_origin, std::string_view url) {
  const std::optional<std::string_view> requested = local_path(local_origin, url);
  if (!requested) {
    // Another origin, or the local host behind user information: nothing of the bundle is served for it.
    LocalResponse other;
    other.status = 404;
    other.headers = response_headers("text/plain", local_origin);
    constexpr std::string_view kNotHere = "not a local-origin request";
    other.body.assign(kNotHere.begin(), kNotHere.end());
    return other;
  }
  std::string_view raw = *requested;
  // One trailing "/" is dropped, so "/docs/" looks up the same keys as "/docs".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // Most requests are plain ASCII names: nothing to decode or repair.
  const bool plain = raw.find('%') == std::string_view::npos &&
                     std::all_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // decoded owns the text that path views in the non-plain case, so it must live as long as path.
  const std::string decoded = plain ? std::string() : utf8::to_valid(percent_decode(raw));
  std::string_view path = plain ? raw : std::string_view(decoded);
  if (path.empty()) {
    // An empty path, the origin's root, is served as index.html.
    path = "index.html";
  } else if (path.front() == '/') {
    path.remove_prefix(1);
  }

  // Candidates are built one at a time: the first one is found on nearly every request.
  constexpr std::string_view kSuffixes[] = {"", ".html", "/index.html"};
  std::string candidate;
  candidate.reserve(path.size() + 16);
  // The loop runs one step past the suffix list. Example: "about" tries "/about", "/about.html"
  // and "/about/index.html", then falls back on "/index.html" for any path not found.
  for (std::size_t i = 0; i <= std::size(kSuffixes); ++i) {
    if (i < std::size(kSuffixes)) {
      candidate.assign(path).append(kSuffixes[i]);
    } else {
      candidate.assign("index.html");
    }
    const std::string key = to_key(candidate);
    std::optional<std::vector<std::uint8_t>> body = read_page(bundle, key);
    if (!body) continue;
    LocalResponse response;
    response.status = 200;
    // The type is judged from the requested path, not from the key that matched.
    response.headers = response_headers(local_content_type(path, *body), local_origin);
    response.body = std::move(*body);
    return response;
  }

  LocalResponse missing;
  // Status 500 is reached only when even index.html is missing from the bundle.
  missing.status = 500;
  missing.headers = response_headers("text/plain", local_origin);
  const std::string text = "asset not found: " + std::string(path);
  missing.body.assign(text.begin(), text.end());
  return missing;
}

}  // namespace plink
