// Serves the built-in pages over HTTP/1.1 on loopback through the local-origin handler, for page tests.
// Prints its base URL as the first line and serves until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "host/config/local_origin.h"

namespace {

std::string g_origin;

// send may write only part of the buffer, so this loops until all bytes are written. MSG_NOSIGNAL
// keeps a closed peer from raising SIGPIPE, and an error or zero return gives false.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Lowercases an ASCII copy so a header like "Connection: Close" matches in any letter case.
bool lower_contains(std::string text, std::string_view needle) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text.find(needle) != std::string::npos;
}

// One connection: requests in turn until the peer closes or asks to close.
void serve(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::size_t end;
    // Reads until the blank line that ends the headers, dropping the connection on close or error,
    // or once more than 1 MiB (1u << 20) has been buffered without one.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0 || buffer.size() > (1u << 20)) {
        close(fd);
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = buffer.substr(0, end);
    // Only the head and its CRLFCRLF are removed, so bytes of a pipelined next request stay in the
    // buffer.
    buffer.erase(0, end + 4);  // the pages send no request bodies
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : head.find(' ', sp1 + 1);
    // A request line with fewer than two spaces ends the connection.
    if (sp2 == std::string::npos) break;
    const std::string method = head.substr(0, sp1);
    const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    const bool close_after = lower_contains(head, "\r\nconnection: close");

    const plink::LocalResponse r = plink::answer_local_request(plink::built_in_pages(), g_origin, g_origin + target);
    // Every status other than 200 gets the reason phrase "Internal Server Error".
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Internal Server Error") + "\r\n";
    for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nCache-Control: no-store\r\n";
    out += close_after ? "Connection: close\r\n\r\n" : "\r\n";
    // HEAD gets the same headers, including the body's Content-Length, but no body.
    if (method != "HEAD") out.append(r.body.begin(), r.body.end());
    if (!send_all(fd, out.data(), out.size()) || close_after) break;
  }
  close(fd);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return 1;
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, and getsockname then reads which one it chose.
  addr.sin_port = 0;  // any free port
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("bundle_serve");
    return 1;
  }
  g_origin = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // The test reads this first line. The flush is needed because stdout to a pipe is buffered.
  std::printf("%s/\n", g_origin.c_str());
  std::fflush(stdout);
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // One detached thread per connection, so a slow page never holds up the others; a failed
    // accept is simply retried.
    std::thread(serve, fd).detach();
  }
}
