#include "host/backends/posix/single_instance_posix.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>

#include "host/backends/posix/posix_os.h"

namespace plink {
namespace {

struct Listener {
  GSocketService* service = nullptr;
  SecondInstanceHandler handler;
};

// One hand-over being read from a later instance.
struct Incoming {
  GSocketConnection* connection = nullptr;
  Listener* listener = nullptr;
  std::string data;
  char buffer[4096];
};

std::optional<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

std::string hand_over_text() {
  std::string text;
  if (char* cwd = g_get_current_dir()) {
    text = cwd;
    g_free(cwd);
  }
  text += '|';
  const std::vector<std::string> args = process_arguments();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += '|';
    text += args[i];
  }
  text += '\0';
  return text;
}

// Held while a launch decides, so that connect, bind and the removal of a stale socket are one step
// for it: no other launch is then between its bind and its listen. The system drops it with the process.
class DecisionLock {
 public:
  explicit DecisionLock(const std::filesystem::path& path)
      : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      close(fd_);
      fd_ = -1;
    }
  }
  ~DecisionLock() {
    if (fd_ >= 0) close(fd_);
  }
  DecisionLock(const DecisionLock&) = delete;
  DecisionLock& operator=(const DecisionLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

enum class Peer { kHandedOver, kNobody, kUnreachable };

// Connects to a running first instance and hands over. kNobody only when no socket listens on the path.
Peer hand_over(const sockaddr_un& addr) {
  int fd = -1;
  for (;;) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Peer::kUnreachable;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
    int err = errno;
    close(fd);
    if (err == EINTR) continue;
    return err == ECONNREFUSED || err == ENOENT ? Peer::kNobody : Peer::kUnreachable;
  }
  std::string text = hand_over_text();
  std::size_t sent = 0;
  while (sent < text.size()) {
    ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(fd);
  return Peer::kHandedOver;
}

void finish(Incoming* in) {
  g_io_stream_close(G_IO_STREAM(in->connection), nullptr, nullptr);
  g_object_unref(in->connection);
  delete in;
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* in = static_cast<Incoming*>(data);
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (n > 0) {
    in->data.append(in->buffer, static_cast<std::size_t>(n));
    if (in->data.find('\0') == std::string::npos) {
      g_input_stream_read_async(G_INPUT_STREAM(source), in->buffer, sizeof in->buffer, G_PRIORITY_DEFAULT, nullptr,
                                on_read, in);
      return;
    }
  }
  // A message ends at its NUL; a peer that hangs up early still counts as a launch.
  if (n >= 0 && in->listener->handler) {
    std::vector<std::string> args;
    std::string cwd;
    parse_hand_over(in->data, args, cwd);
    in->listener->handler(std::move(args), std::move(cwd));
  }
  finish(in);
}

// Only processes of the same user may hand over.
bool peer_is_same_user(GSocketConnection* connection) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  GCredentials* credentials = g_socket_get_credentials(socket, nullptr);
  if (!credentials) return false;
  uid_t uid = g_credentials_get_unix_user(credentials, nullptr);
  g_object_unref(credentials);
  return uid == getuid();
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  if (!peer_is_same_user(connection)) return TRUE;
  auto* in = new Incoming;
  in->connection = G_SOCKET_CONNECTION(g_object_ref(connection));
  in->listener = static_cast<Listener*>(data);
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  g_input_stream_read_async(input, in->buffer, sizeof in->buffer, G_PRIORITY_DEFAULT, nullptr, on_read, in);
  return TRUE;
}

// Binds and listens on the path; -1 with errno set on failure.
int listen_on(const sockaddr_un& addr) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

void serve(int fd, SecondInstanceHandler handler) {
  GError* error = nullptr;
  GSocket* socket = g_socket_new_from_fd(fd, &error);
  if (!socket) {
    if (error) g_error_free(error);
    close(fd);
    return;
  }
  // Kept for the whole run, like the guard itself.
  auto* listener = new Listener{g_socket_service_new(), std::move(handler)};
  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(listener->service), socket, nullptr, &error)) {
    if (error) g_error_free(error);
  }
  g_object_unref(socket);
  g_signal_connect(listener->service, "incoming", G_CALLBACK(on_incoming), listener);
  g_socket_service_start(listener->service);
}

}  // namespace

std::filesystem::path single_instance_socket_path(std::string_view identifier) {
  return std::filesystem::path(g_get_user_runtime_dir()) / (std::string(identifier) + "-si.sock");
}

std::filesystem::path single_instance_lock_path(std::string_view identifier) {
  return std::filesystem::path(g_get_user_runtime_dir()) / (std::string(identifier) + "-si.lock");
}

void parse_hand_over(std::string_view text, std::vector<std::string>& args, std::string& cwd) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::size_t bar = text.find('|');
  cwd = std::string(text.substr(0, bar));
  args.clear();
  while (bar != std::string_view::npos) {
    std::size_t next = text.find('|', bar + 1);
    args.emplace_back(text.substr(bar + 1, next == std::string_view::npos ? std::string_view::npos : next - bar - 1));
    bar = next;
  }
}

InstanceRole acquire_instance_socket(std::string_view identifier, SecondInstanceHandler handler) {
  std::filesystem::path path = single_instance_socket_path(identifier);
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  auto addr = socket_address(path);
  // A path too long for a socket: run without the guard.
  if (!addr) return InstanceRole::kFirst;
  DecisionLock lock(single_instance_lock_path(identifier));
  Peer peer = hand_over(*addr);
  if (peer == Peer::kHandedOver) return InstanceRole::kHandedOver;
  int fd = listen_on(*addr);
  if (fd < 0 && errno == EADDRINUSE && peer == Peer::kNobody && lock.held()) {
    // Nobody listens on it and no launch can be binding it now: a crashed instance left it behind.
    unlink(path.c_str());
    fd = listen_on(*addr);
  }
  // Any other failure: run without the guard.
  if (fd < 0) return InstanceRole::kFirst;
  // Listening before the lock is released: the next launch to decide finds this instance.
  serve(fd, std::move(handler));
  return InstanceRole::kFirst;
}

}  // namespace plink
