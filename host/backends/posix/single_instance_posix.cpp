#include "host/backends/posix/single_instance_posix.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// A socket address with its length: a path, or a name in Linux's abstract namespace.
struct Address {
  sockaddr_un addr{};
  socklen_t size = sizeof(sockaddr_un);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

std::optional<Address> path_address(const std::filesystem::path& path) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof a.addr.sun_path) return std::nullopt;
  std::memcpy(a.addr.sun_path, text.c_str(), text.size() + 1);
  return a;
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

// Whether the process at the other end of a connected socket is this user's.
bool listener_is_same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid();
}

// Connects to a running first instance and hands over. kNobody only when no socket listens at the address.
Peer hand_over(const Address& address) {
  int fd = -1;
  for (;;) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Peer::kUnreachable;
    if (connect(fd, address.get(), address.size) == 0) break;
    int err = errno;
    close(fd);
    if (err == EINTR) continue;
    return err == ECONNREFUSED || err == ENOENT ? Peer::kNobody : Peer::kUnreachable;
  }
  // Any user may take a name in the abstract namespace: the arguments and folder go to this user only.
  if (!listener_is_same_user(fd)) {
    close(fd);
    return Peer::kUnreachable;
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

// Binds and listens at the address; -1 with errno set on failure.
int listen_on(const Address& address) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, address.get(), address.size) != 0 || listen(fd, 16) != 0) {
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

// An absolute folder from the environment, or none.
std::optional<std::filesystem::path> env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// A folder of this user's alone: made with mode 0700 when missing, and refused unless it is a real folder of
// this user that nobody else may enter (another user could otherwise have made it first, in /tmp).
bool private_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

// Where the guard may live, in the order every launch tries them. Each launch reads the same environment, so
// all of them pass over the same places and meet at the first that works.
std::vector<std::filesystem::path> guard_folders(std::string_view identifier) {
  std::vector<std::filesystem::path> folders;
  if (auto runtime = env_folder("XDG_RUNTIME_DIR")) folders.push_back(*runtime);
  std::string own = std::string(identifier) + "-" + std::to_string(getuid());
  if (auto cache = env_folder("XDG_CACHE_HOME")) {
    folders.push_back(*cache / own);
  } else if (auto home = env_folder("HOME")) {
    folders.push_back(*home / ".cache" / own);
  }
  folders.push_back(env_folder("TMPDIR").value_or("/tmp") / own);
  return folders;
}

std::filesystem::path socket_in(const std::filesystem::path& folder, std::string_view identifier) {
  return folder / (std::string(identifier) + "-si.sock");
}

std::filesystem::path lock_in(const std::filesystem::path& folder, std::string_view identifier) {
  return folder / (std::string(identifier) + "-si.lock");
}

enum class Decision { kFirst, kHandedOver, kElsewhere };

// One place's decision: hand over to the instance found there, or be the first there; kElsewhere when the
// place cannot hold the guard (read-only, missing, a path too long for a socket address).
Decision decide_at(const std::filesystem::path& folder, std::string_view identifier, SecondInstanceHandler& handler,
                   bool runtime_folder) {
  std::filesystem::path path = socket_in(folder, identifier);
  auto address = path_address(path);
  if (!address) return Decision::kElsewhere;
  if (runtime_folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  } else if (!private_folder(folder)) {
    return Decision::kElsewhere;
  }
  DecisionLock lock(lock_in(folder, identifier));
  Peer peer = hand_over(*address);
  if (peer == Peer::kHandedOver) return Decision::kHandedOver;
  // Without the lock no launch here could tell a crashed instance's socket from one being set up.
  if (!lock.held()) return Decision::kElsewhere;
  int fd = listen_on(*address);
  if (fd < 0 && errno == EADDRINUSE && peer == Peer::kNobody) {
    // Nobody listens on it and no launch can be binding it now: a crashed instance left it behind.
    unlink(path.c_str());
    fd = listen_on(*address);
  }
  if (fd < 0) return Decision::kElsewhere;
  // Listening before the lock is released: the next launch to decide finds this instance.
  serve(fd, std::move(handler));
  return Decision::kFirst;
}

#ifdef __linux__
// The last place: a name in the abstract namespace, which needs no folder. Binding a name is itself the
// atomic decision, and the name goes with the process, so nothing is ever left behind.
Decision decide_abstract(std::string_view identifier, SecondInstanceHandler& handler) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  std::string name = std::string(identifier) + "-" + std::to_string(getuid()) + "-si";
  if (name.size() + 1 > sizeof a.addr.sun_path) return Decision::kElsewhere;
  std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  // A name bound but not yet listening belongs to a launch between its bind and its listen, a moment; one that
  // stays so for a second is no launch of ours.
  for (int tries = 0; tries < 1000; ++tries) {
    Peer peer = hand_over(a);
    if (peer == Peer::kHandedOver) return Decision::kHandedOver;
    int fd = listen_on(a);
    if (fd >= 0) {
      serve(fd, std::move(handler));
      return Decision::kFirst;
    }
    if (errno != EADDRINUSE || peer != Peer::kNobody) return Decision::kElsewhere;
    timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  return Decision::kElsewhere;
}
#endif

}  // namespace

std::filesystem::path single_instance_socket_path(std::string_view identifier) {
  return socket_in(guard_folders(identifier).front(), identifier);
}

std::filesystem::path single_instance_lock_path(std::string_view identifier) {
  return lock_in(guard_folders(identifier).front(), identifier);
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
  const bool has_runtime = env_folder("XDG_RUNTIME_DIR").has_value();
  bool first_folder = true;
  for (const std::filesystem::path& folder : guard_folders(identifier)) {
    Decision d = decide_at(folder, identifier, handler, has_runtime && first_folder);
    first_folder = false;
    if (d == Decision::kHandedOver) return InstanceRole::kHandedOver;
    if (d == Decision::kFirst) return InstanceRole::kFirst;
  }
#ifdef __linux__
  Decision d = decide_abstract(identifier, handler);
  if (d == Decision::kHandedOver) return InstanceRole::kHandedOver;
  if (d == Decision::kFirst) return InstanceRole::kFirst;
#endif
  return InstanceRole::kWithoutGuard;
}

}  // namespace plink
