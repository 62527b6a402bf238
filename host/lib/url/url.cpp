// The URL parser's state machine and the serialisers of the parsed form.
#include "host/lib/url/url.h"

#include <cstdint>

#include "host/lib/url/url_internal.h"
#include "host/lib/utf8/utf8.h"

namespace plink::url {
namespace {

using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::percent_encode_append;
using detail::to_lower;

// Each step handles the character at p_ and may change state. reconsume() makes the next state see
// the same character again.
enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
  kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost,
  kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes take backslash as a path separator, always go through an authority and use the
// special-query encode set.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Accepts both "C:" and "C|". step_path turns the '|' into ':' for a first file path segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// A drive letter counts only when it is the whole of s or is followed by a separator, '?' or '#',
// so "c:x" does not start with one.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only a is lowered, so b must already be lowercase. iequals("%2E", "%2e") is true, but the
// arguments swapped would give false.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// Percent-encoded dots count as well, so ".%2E" and "%2e%2E" are both double dots.
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// A file path whose only segment is a normalised drive letter keeps it, so ".." never climbs above
// "C:". An empty path stays empty.
void shorten_path(Url& url) {
  auto& path = url.path_segments;
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

// Leading and trailing C0 controls and spaces go, and tabs and newlines anywhere.
std::string clean_input(std::string_view input) {
  // Bytes up to 0x20 are trimmed from both ends. Bytes from 0x80 up are left for to_valid, which
  // replaces ill-formed UTF-8 with U+FFFD.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return utf8::to_valid(out);
}

// Single-use parser: run() works on a fresh object, and the cursor, buffer, state and flags are
// never reset.
class Parser {
 public:
  Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

  plink::Result<Url> run();

 private:
  // c() returns this at end of input. A NUL inside the input reads the same, so states test eof()
  // where the two must differ.
  static constexpr char kEof = '\0';
  bool eof() const { return p_ >= in_.size(); }
  char c() const { return eof() ? kEof : in_[p_]; }
  std::string_view remaining() const { return p_ + 1 < in_.size() ? std::string_view(in_).substr(p_ + 1) : ""; }
  bool remaining_starts_with(char ch) const { return p_ + 1 < in_.size() && in_[p_ + 1] == ch; }
  // Reads url_.scheme, so it is false until a scheme has been set.
  bool special() const { return is_special(url_.scheme); }
  // End of an authority or path component: EOF, "/", "?", "#", or "\" in special URLs.
  bool at_component_end() const {
    char ch = c();
    return eof() || ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\');
  }
  void reconsume() { --p_; }  // wraps at 0; the loop's increment brings it back

  std::optional<plink::Error> step();
  std::optional<plink::Error> step_authority();
  std::optional<plink::Error> step_host();
  std::optional<plink::Error> step_port();
  std::optional<plink::Error> step_path();
  std::optional<plink::Error> step_relative();
  std::optional<plink::Error> step_file();

  // Only reached with a non-null base_, because kNoScheme and kScheme check the base before
  // leading here.
  void copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  std::string in_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  // Index of the current character. It equals in_.size() for the end-of-input step and can wrap
  // below zero through reconsume().
  std::size_t p_ = 0;
  // Holds the text of the component being read. States clear it when they hand over, except that
  // kFileHost keeps a drive letter for kPath.
  std::string buffer_;
  // Set by the first '@'. Each later '@' puts "%40" in front of the next part, so earlier '@'s end
  // up inside the userinfo.
  bool at_sign_seen_ = false;
  // True between '[' and ']', so the colons of an IPv6 host are not taken as the port separator.
  bool inside_brackets_ = false;
  // Set at the first ':' of the userinfo. Later colons are percent-encoded into the password.
  bool password_token_seen_ = false;
};

// Stops after a step at the end of input that leaves p_ there. If that step reconsumes, p_ drops
// and the next state meets the end again. The first error ends the run.
plink::Result<Url> Parser::run() {
  // The end of input is a position of its own: each state sees it once, unless it reconsumes.
  for (;;) {
    if (auto error = step()) return std::move(*error);
    if (p_ == in_.size()) break;
    ++p_;
  }
  return std::move(url_);
}

// Dispatches on state_. The larger states have their own step_ methods, and an error is returned
// only for input that cannot form a URL.
std::optional<plink::Error> Parser::step() {
  char ch = c();
  switch (state_) {
    case State::kSchemeStart:
      if (is_ascii_alpha(ch)) {
        buffer_ += to_lower(ch);
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        reconsume();
      }
      return std::nullopt;

    case State::kScheme:
      if (!eof() && (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
        buffer_ += to_lower(ch);
      } else if (ch == ':' && !eof()) {
        url_.scheme = std::move(buffer_);
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::kFile;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          state_ = State::kSpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::kSpecialAuthoritySlashes;
        } else if (remaining_starts_with('/')) {
          state_ = State::kPathOrAuthority;
          ++p_;
        } else {
          // A non-special scheme with no '/' after it has an opaque path, as in "mailto:x".
          url_.opaque_path = "";
          state_ = State::kOpaquePath;
        }
      } else {
        // Not a scheme after all: start over without one.
        buffer_.clear();
        state_ = State::kNoScheme;
        // Restarts from the first character: run() increments p_, which wraps from -1 to 0.
        p_ = static_cast<std::size_t>(-1);
      }
      return std::nullopt;

    case State::kNoScheme:
      // With no base, or a base that has an opaque path, only a bare fragment resolves. "#x"
      // against "mailto:a" keeps the base's path and query and takes fragment "x".
      if (!base_ || (base_->opaque_path && ch != '#')) return make_error("relative URL without a base");
      if (base_->opaque_path && ch == '#') {
        url_.scheme = base_->scheme;
        url_.opaque_path = base_->opaque_path;
        url_.query = base_->query;
        url_.fragment = "";
        state_ = State::kFragment;
      } else {
        state_ = base_->scheme != "file" ? State::kRelative : State::kFile;
        reconsume();
      }
      return std::nullopt;

    case State::kSpecialRelativeOrAuthority:
      // Two slashes start an authority. The first is skipped here and
      // kSpecialAuthorityIgnoreSlashes skips the rest.
      if (ch == '/' && remaining_starts_with('/')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::kRelative;
        reconsume();
      }
      return std::nullopt;

    case State::kPathOrAuthority:
      if (ch == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        reconsume();
      }
      return std::nullopt;

    case State::kRelative:
      return step_relative();

    case State::kRelativeSlash:
      if (special() && (ch == '/' || ch == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (ch == '/') {
        state_ = State::kAuthority;
      } else {
        copy_base_authority();
        state_ = State::kPath;
        reconsume();
      }
      return std::nullopt;

    case State::kSpecialAuthoritySlashes:
      if (ch == '/' && remaining_starts_with('/')) {
        ++p_;
      } else {
        reconsume();
      }
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      return std::nullopt;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (eof() || (ch != '/' && ch != '\\')) {
        state_ = State::kAuthority;
        reconsume();
      }
      return std::nullopt;

    case State::kAuthority:
      return step_authority();

    case State::kHost:
      return step_host();

    case State::kPort:
      return step_port();

    case State::kFile:
      return step_file();

    case State::kFileSlash:
      if (ch == '/' || ch == '\\') {
        state_ = State::kFileHost;
      } else {
        // A single slash after "file:" with a file base takes the base's host, and also its drive
        // letter unless the input brings its own.
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          if (!starts_with_windows_drive_letter(std::string_view(in_).substr(p_ < in_.size() ? p_ : in_.size())) &&
              !base_->path_segments.empty() && is_normalized_windows_drive_letter(base_->path_segments[0])) {
            url_.path_segments.push_back(base_->path_segments[0]);
          }
        }
        state_ = State::kPath;
        reconsume();
      }
      return std::nullopt;

    case State::kFileHost:
      if (eof() || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
        reconsume();
        if (is_windows_drive_letter(buffer_)) {
          // The buffer stays: it becomes the first path segment.
          state_ = State::kPath;
        } else if (buffer_.empty()) {
          url_.host = "";
          state_ = State::kPathStart;
        } else {
          auto host = detail::parse_host(buffer_, !special());
          if (!host.ok()) return host.failure();
          url_.host = host.value() == "localhost" ? std::string() : std::move(host.value());
          buffer_.clear();
          state_ = State::kPathStart;
        }
      } else {
        buffer_ += ch;
      }
      return std::nullopt;

    // Special schemes always go on to kPath, which handles '?' and '#' itself. A non-special URL
    // that ends here keeps an empty path.
    case State::kPathStart:
      if (special()) {
        state_ = State::kPath;
        if (ch != '/' && ch != '\\') reconsume();
      } else if (ch == '?' && !eof()) {
        url_.query = "";
        state_ = State::kQuery;
      } else if (ch == '#' && !eof()) {
        url_.fragment = "";
        state_ = State::kFragment;
      } else if (!eof()) {
        state_ = State::kPath;
        if (ch != '/') reconsume();
      }
      return std::nullopt;

    case State::kPath:
      return step_path();

    case State::kOpaquePath:
      // Only '?' and '#' end the opaque path. Any other byte is escaped only when it is a control
      // or non-ASCII byte.
      if (eof()) return std::nullopt;
      if (ch == '?') {
        url_.query = "";
        state_ = State::kQuery;
      } else if (ch == '#') {
        url_.fragment = "";
        state_ = State::kFragment;
      } else if (ch == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
        // A space right before the query or fragment would be lost when they are removed.
        *url_.opaque_path += "%20";
      } else {
        percent_encode_append(*url_.opaque_path, std::string_view(&in_[p_], 1), EncodeSet::kC0Control);
      }
      return std::nullopt;

    case State::kQuery:
      // Query bytes are collected and encoded all at once at '#' or end of input, so "a b'"
      // becomes "a%20b%27" when the scheme is special.
      if (eof() || ch == '#') {
        if (!url_.query) url_.query = "";
        percent_encode_append(*url_.query, buffer_, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        buffer_.clear();
        if (ch == '#' && !eof()) {
          url_.fragment = "";
          state_ = State::kFragment;
        }
      } else {
        buffer_ += ch;
      }
      return std::nullopt;

    case State::kFragment:
      // Encoded byte by byte with the fragment set, so "#a b" gives fragment "a%20b".
      if (!eof()) percent_encode_append(*url_.fragment, std::string_view(&in_[p_], 1), EncodeSet::kFragment);
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<plink::Error> Parser::step_relative() {
  char ch = c();
  url_.scheme = base_->scheme;
  if (ch == '/' || (special() && ch == '\\')) {
    state_ = State::kRelativeSlash;
    return std::nullopt;
  }
  copy_base_authority();
  url_.path_segments = base_->path_segments;
  url_.query = base_->query;
  if (ch == '?' && !eof()) {
    url_.query = "";
    state_ = State::kQuery;
  } else if (ch == '#' && !eof()) {
    url_.fragment = "";
    state_ = State::kFragment;
  } else if (!eof()) {
    url_.query.reset();
    shorten_path(url_);
    state_ = State::kPath;
    reconsume();
  }
  return std::nullopt;
}

// The authority is scanned twice. This pass reads up to the component end and moves each part
// ending in '@' into username and password. Then p_ rewinds so kHost rereads what follows the last
// '@'.
std::optional<plink::Error> Parser::step_authority() {
  char ch = c();
  if (ch == '@' && !eof()) {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    // Only the first ':' splits username from password. With the userinfo set, "a:b:c@" gives
    // username "a" and password "b%3Ac".
    for (std::size_t i = 0; i < buffer_.size(); ++i) {
      if (buffer_[i] == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      std::string& target = password_token_seen_ ? url_.password : url_.username;
      percent_encode_append(target, std::string_view(&buffer_[i], 1), EncodeSet::kUserinfo);
    }
    buffer_.clear();
  } else if (at_component_end()) {
    if (at_sign_seen_ && buffer_.empty()) return make_error("empty host");
    // Rewinds by the buffer length plus one because run() then increments p_. With buffer "h:1"
    // and p_ at the following '/', p_ drops by 4 and the increment lands on 'h'.
    p_ -= buffer_.size() + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    buffer_ += ch;
  }
  return std::nullopt;
}

// A ':' outside brackets ends the host and starts the port. An empty host before ':' always fails,
// but at the component end only special schemes require a host.
std::optional<plink::Error> Parser::step_host() {
  char ch = c();
  if (ch == ':' && !eof() && !inside_brackets_) {
    if (buffer_.empty()) return make_error("empty host");
    auto host = detail::parse_host(buffer_, !special());
    if (!host.ok()) return host.failure();
    url_.host = std::move(host.value());
    buffer_.clear();
    state_ = State::kPort;
  } else if (at_component_end()) {
    // Reconsumes so that kPathStart sees the '/', '?', '#' or end of input that closed the host.
    reconsume();
    if (special() && buffer_.empty()) return make_error("empty host");
    auto host = detail::parse_host(buffer_, !special());
    if (!host.ok()) return host.failure();
    url_.host = std::move(host.value());
    buffer_.clear();
    state_ = State::kPathStart;
  } else {
    if (ch == '[') inside_brackets_ = true;
    if (ch == ']') inside_brackets_ = false;
    buffer_ += ch;
  }
  return std::nullopt;
}

// Collects digits until the component end, and any other character fails. The value is checked
// after each digit, so it never overflows: "65536" fails at its last digit, and "08080" gives
// 8080.
std::optional<plink::Error> Parser::step_port() {
  char ch = c();
  if (!eof() && is_ascii_digit(ch)) {
    buffer_ += ch;
  } else if (at_component_end()) {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(d - '0');
        if (port > 65535) return make_error("invalid port number");
      }
      auto value = static_cast<std::uint16_t>(port);
      if (default_port(url_.scheme) == value) {
        url_.port.reset();
      } else {
        url_.port = value;
      }
      buffer_.clear();
    }
    state_ = State::kPathStart;
    reconsume();
  } else {
    return make_error("invalid port number");
  }
  return std::nullopt;
}

// The host starts out empty. With a file base and no leading slash, the base's host, path and
// query are taken. Any other character drops the last segment, or the whole path when the rest
// starts with a drive letter.
std::optional<plink::Error> Parser::step_file() {
  char ch = c();
  url_.scheme = "file";
  url_.host = "";
  if (ch == '/' || ch == '\\') {
    state_ = State::kFileSlash;
  } else if (base_ && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path_segments = base_->path_segments;
    url_.query = base_->query;
    if (ch == '?' && !eof()) {
      url_.query = "";
      state_ = State::kQuery;
    } else if (ch == '#' && !eof()) {
      url_.fragment = "";
      state_ = State::kFragment;
    } else if (!eof()) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter(std::string_view(in_).substr(p_))) {
        shorten_path(url_);
      } else {
        url_.path_segments.clear();
      }
      state_ = State::kPath;
      reconsume();
    }
  } else {
    state_ = State::kPath;
    reconsume();
  }
  return std::nullopt;
}

// A segment ends at a separator, '?', '#' or end of input. ".." removes the last segment and "."
// adds nothing. When either is not followed by a slash, an empty last segment keeps the trailing
// '/', so "/a/b/.." gives "/a/".
std::optional<plink::Error> Parser::step_path() {
  char ch = c();
  bool slash = ch == '/' || (special() && ch == '\\');
  if (eof() || slash || ch == '?' || ch == '#') {
    if (is_double_dot(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.path_segments.emplace_back();
    } else if (is_single_dot(buffer_) && !slash) {
      url_.path_segments.emplace_back();
    } else if (!is_single_dot(buffer_)) {
      // The first segment of a file path written as "C|" is stored as "C:".
      if (url_.scheme == "file" && url_.path_segments.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path_segments.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (ch == '?' && !eof()) {
      url_.query = "";
      state_ = State::kQuery;
    } else if (ch == '#' && !eof()) {
      url_.fragment = "";
      state_ = State::kFragment;
    }
  } else {
    // Path bytes are encoded one at a time as they arrive, so "a b" becomes the segment "a%20b".
    percent_encode_append(buffer_, std::string_view(&in_[p_], 1), EncodeSet::kPath);
  }
  return std::nullopt;
}

}  // namespace

// The input is trimmed, stripped of tabs and newlines and made valid UTF-8 before the state
// machine reads it.
plink::Result<Url> parse_url(std::string_view input, const Url* base) {
  return Parser(clean_input(input), base).run();
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  // Userinfo is written only when there is a host, and ':' only when the password is non-empty.
  // With no host and segments {"", "x"}, the path would read "//x", so "web+x:/.//x" is written
  // instead.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ':' + password;
      out += '@';
    }
    out += host_port();
  } else if (!opaque_path && path_segments.size() > 1 && path_segments[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  out += pathname();
  if (query) out += '?' + *query;
  if (fragment) out += '#' + *fragment;
  return out;
}

// A blob URL takes the origin of the URL in its path when that URL is http or https. Every scheme
// not listed, file included, gives "null".
std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(pathname());
    if (inner.ok() && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    return scheme + "://" + host_port();
  }
  return "null";
}

std::string Url::protocol() const { return scheme + ':'; }

// Used by href() and origin(). The port appears only when it differs from the default, because
// step_port never stores the default.
std::string Url::host_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ':' + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path_segments) {
    out += '/';
    out += segment;
  }
  return out;
}

// An empty query reads as "", the same as a missing one, though href() still writes a bare '?'.
std::string Url::search() const { return query && !query->empty() ? '?' + *query : ""; }

// An empty fragment reads as "", the same as a missing one, though href() still writes a bare '#'.
std::string Url::hash() const { return fragment && !fragment->empty() ? '#' + *fragment : ""; }

}  // namespace plink::url
