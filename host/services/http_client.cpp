/*
 * Implements an HTTP GET client on one libcurl easy handle. build_client checks the default
 * headers, builds the header and CONNECT_TO lists, and sets fixed handle options, including an
 * optional PEM root set. send_get turns off libcurl's redirect following and runs one
 * curl_easy_perform per hop. For each hop, on_header parses the response head into a fresh
 * Exchange and decides whether to follow a redirect, fail, stop at the head or take the body, and
 * on_body passes body pieces to the sink. classify maps libcurl codes to a Failure, and one
 * deadline limits all the hops together.
 */
#include "host/services/http_client.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "host/lib/url/url.h"
#include "host/platform/file_io.h"

namespace plink::http {
namespace {

using Clock = std::chrono::steady_clock;

// call_once makes curl_global_init run once per process, even when several threads build clients
// at the same time.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Rejects control bytes other than tab, and DEL; bytes from 0x80 up pass, so "a\r\nX: y" fails at
// the '\r'.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Only HTTP token characters are allowed: "X-Test" passes, "X Test" fails at the space, and an
// empty name fails.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto la = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    auto lb = static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (la != lb) return false;
  }
  return true;
}

// Trailing CR and LF are also removed because libcurl hands each header line over with its "\r\n";
// "  text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// An absolute http(s) URL in its WHATWG serialisation, which is pure ASCII; `base` resolves a relative
// reference. A header's raw bytes are read as UTF-8, ill-formed pieces as U+FFFD, as the URL parser does.
std::optional<std::string> resolve_url(std::string_view reference, const std::string* base) {
  std::optional<url::Url> base_url;
  if (base) {
    auto parsed = url::parse_url(*base);
    // A base that does not parse gives no URL, rather than parsing the reference on its own.
    if (!parsed) return std::nullopt;
    base_url = std::move(*parsed);
  }
  auto parsed = url::parse_url(reference, base_url ? &*base_url : nullptr);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  return parsed->href();
}

// Other 3xx statuses, such as 300 or 304, are not followed; their head is the final answer.
bool is_followed_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string_view kind_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::kBuilder: return "builder error";
    case FailureKind::kRequest: return "error sending request";
    case FailureKind::kRedirect: return "error following redirect";
    case FailureKind::kBody: return "request or response body error";
    case FailureKind::kDecode: return "error decoding response body";
    case FailureKind::kUpgrade: return "error upgrading connection";
  }
  return "error sending request";
}

// kRedirect without a url gives just "error following redirect".
std::string Failure::text() const {
  std::string out(kind_text(kind));
  if (url) out += " for url (" + *url + ")";
  return out;
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

// libcurl keeps pointers to both lists rather than copying them, so the handle is cleaned up
// before the lists are freed.
struct Client::State {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  ClientOptions options;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
  }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

namespace {

Failure builder_failure(std::string detail, std::optional<std::string> url = std::nullopt) {
  return Failure{FailureKind::kBuilder, false, false, std::move(url), std::move(detail)};
}

// On failure curl_slist_append returns null and leaves the old list intact, so `list` changes only
// on success and the State destructor still frees everything built so far.
bool append(curl_slist*& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list, line.c_str());
  if (!next) return false;
  list = next;
  return true;
}

// What one request/response exchange saw; filled by libcurl's callbacks.
struct Exchange {
  const std::string* url = nullptr;
  const BodySink* body = nullptr;
  const HeadFilter* want_body = nullptr;
  bool body_declined = false;
  int redirects_left = 0;
  ResponseHead head;
  bool head_done = false;
  std::optional<std::string> redirect_to;  // a redirect to follow
  bool too_many_redirects = false;
  bool sink_refused = false;
};

// libcurl calls this once for each status line, header line and blank line that ends a head.
// Returning anything other than n aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim (1xx) head before it is discarded.
    ex.head = ResponseHead{};
    ex.head.url = *ex.url;
    auto sp = line.find(' ');
    // "HTTP/1.1 200 OK" has its space at index 8, which gives code "200". A non-digit in the code
    // aborts the transfer.
    if (sp != std::string_view::npos && sp + 3 < line.size()) {
      auto code = line.substr(sp + 1, 3);
      std::uint16_t status = 0;
      for (char c : code) {
        if (c < '0' || c > '9') return 0;
        status = static_cast<std::uint16_t>(status * 10 + (c - '0'));
      }
      ex.head.status = status;
    }
    return n;
  }
  if (trim(line).empty()) {
    if (ex.head.status / 100 == 1) return n;
    ex.head_done = true;
    // Location is resolved against the current URL, so "/next" becomes absolute. When the budget
    // is spent, the target is kept in head.url for the failure. A redirect without a usable
    // Location falls through and becomes the final head.
    if (is_followed_redirect(ex.head.status)) {
      if (auto location = ex.head.header("Location")) {
        if (auto target = resolve_url(*location, ex.url)) {
          if (ex.redirects_left <= 0) {
            ex.too_many_redirects = true;
            ex.head.url = *target;
          } else {
            ex.redirect_to = std::move(target);
          }
          return 0;  // the redirect's body is never read
        }
      }
    }
    if (auto length = ex.head.header("Content-Length")) {
      char* end = nullptr;
      errno = 0;
      // The length is kept only when strtoull reads the whole, non-empty value without a range
      // error; "12abc" leaves it unset.
      unsigned long long v = std::strtoull(length->c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0' && !length->empty()) ex.head.content_length = v;
    }
    // The filter is asked only when a sink exists. Declining aborts the transfer, and send_get
    // then returns this head as a success.
    if (*ex.body && *ex.want_body && !(*ex.want_body)(ex.head)) {
      ex.body_declined = true;
      return 0;
    }
    // The head alone was asked for: end the transfer before any body byte is read.
    return *ex.body ? n : 0;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex.head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::size_t n = size * count;
  // Without a sink, on_header has already stopped the transfer; any body that still arrives aborts
  // it.
  if (!*ex.body) return 0;
  if (!(*ex.body)(std::string_view(data, n))) {
    ex.sink_refused = true;
    return 0;
  }
  return n;
}

// Codes counted as a connect-phase failure: resolving, connecting, the proxy, and the TLS
// handshake or certificate checks.
bool is_connect_code(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
      return true;
    default:
      return false;
  }
}

// `phase` is kRequest before a head is complete and kBody after it, but a bad content encoding is
// always kDecode. The detail prefers libcurl's error buffer over the generic code text. A proxy
// that answers CONNECT with, for example, 407 marks the failure as connect.
Failure classify(CURL* easy, CURLcode rc, FailureKind phase, const std::string& url, const char* message) {
  Failure f;
  f.kind = rc == CURLE_BAD_CONTENT_ENCODING ? FailureKind::kDecode : phase;
  f.url = url;
  f.detail = message && *message ? message : curl_easy_strerror(rc);
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  f.timeout = rc == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT;
  long connect_code = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  bool tunnel_refused = connect_code != 0 && connect_code / 100 != 2;
  f.connect = is_connect_code(rc) || tunnel_refused;
  return f;
}

}  // namespace

Result<Client, Failure> build_client(ClientOptions options) {
  global_init();
  auto state = std::make_unique<Client::State>();
  for (const auto& h : options.default_headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      return builder_failure("invalid header " + h.name);
    }
    // libcurl sends "Name;" as a header with an empty value.
    if (!append(state->headers, h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) {
      return builder_failure("out of memory");
    }
  }
  for (const auto& entry : options.connect_to) {
    if (!append(state->connect_to, entry)) return builder_failure("out of memory");
  }
  state->easy = curl_easy_init();
  if (!state->easy) return builder_failure("curl_easy_init failed");
  CURL* e = state->easy;
  // Redirects are followed by send_get itself, so FOLLOWLOCATION stays off. NOSIGNAL lets the
  // handle run on worker threads.
  bool ok = curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, state->headers) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 15L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROXY, options.proxy.no_proxy.c_str()) == CURLE_OK;
  if (ok && state->connect_to) ok = curl_easy_setopt(e, CURLOPT_CONNECT_TO, state->connect_to) == CURLE_OK;
  if (ok && options.root_pem) {
    // CURL_BLOB_COPY makes libcurl copy the PEM, which matters because the options, root_pem
    // included, are moved away below.
    curl_blob blob{options.root_pem->data(), options.root_pem->size(), CURL_BLOB_COPY};
    // The given roots alone: no CA file or folder of the system besides them. A TLS backend that knows no CA
    // folders (Schannel) answers "not built in" for the folder: there is none to turn off.
    CURLcode capath = curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    ok = curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr)) == CURLE_OK &&
         (capath == CURLE_OK || capath == CURLE_NOT_BUILT_IN);
  }
  if (!ok) return builder_failure("curl_easy_setopt failed");
  // libcurl copies string options such as NOPROXY, so moving the options afterwards leaves the
  // handle's settings intact.
  state->options = std::move(options);
  return Client(std::move(state));
}

Result<ResponseHead, Failure> send_get(Client& client, std::string_view url, const BodySink& body,
                                       const HeadFilter& want_body) {
  auto& st = *client.state_;
  CURL* e = st.easy;
  // The input is parsed and normalised first; a relative or non-http(s) URL fails as a builder
  // error.
  auto current = resolve_url(url, nullptr);
  if (!current) return builder_failure("invalid url", std::string(url));
  std::optional<Clock::time_point> deadline;
  // One deadline covers every hop: with 5000 ms in total and a first hop that took 1200 ms, the
  // second hop gets about 3800 ms. A hop that would get 0 or less fails as a time-out without any
  // request being sent.
  if (st.options.total_timeout) deadline = Clock::now() + *st.options.total_timeout;
  int redirects_left = st.options.max_redirects;
  char message[CURL_ERROR_SIZE];
  for (;;) {
    Exchange ex;
    ex.url = &*current;
    ex.body = &body;
    ex.want_body = &want_body;
    ex.redirects_left = redirects_left;
    ex.head.url = *current;
    // A value of 0 leaves libcurl with no time limit.
    long timeout_ms = 0;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Failure{FailureKind::kRequest, true, false, *current, "time limit reached"};
      timeout_ms = static_cast<long>(left);
    }
    // The proxy is chosen for each hop because a redirect can change the scheme.
    bool https = current->rfind("https:", 0) == 0;
    const auto& proxy = https ? st.options.proxy.https : st.options.proxy.http;
    message[0] = '\0';
    // An empty proxy text turns off libcurl's own environment lookup as well.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(e, CURLOPT_URL, current->c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
    CURLcode rc = curl_easy_perform(e);
    // The buffer is a local of this call, so it is detached before the handle can outlive it.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    // Redirect outcomes are checked before rc because those transfers were aborted on purpose, and
    // libcurl then reports a write error.
    if (ex.too_many_redirects) {
      return Failure{FailureKind::kRedirect, false, false, ex.head.url, "too many redirects"};
    }
    if (ex.redirect_to) {
      --redirects_left;
      current = std::move(ex.redirect_to);
      continue;
    }
    // No complete final head means the request itself failed.
    if (!ex.head_done) return classify(e, rc, FailureKind::kRequest, *current, message);
    // When the transfer was deliberately ended at the head, rc carries that abort and is ignored.
    if (!body || ex.body_declined) return std::move(ex.head);
    if (rc == CURLE_OK) return std::move(ex.head);
    Failure f = classify(e, rc, FailureKind::kBody, *current, message);
    if (ex.sink_refused) f.detail = "the body sink refused a piece";
    return f;
  }
}

std::optional<std::string> process_env(std::string_view name) { return environment_variable(name); }

}  // namespace plink::http
