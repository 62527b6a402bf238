// Test helper (Linux): runs a body in a child process with mounts of its own, where a folder can be given a
// tiny file system that fills up. Root makes the mount namespace directly; anyone else through a user namespace.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace plink::testing {

inline bool enter_private_mounts() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Mounts a tmpfs of `size` bytes (a multiple of the page size) on `folder`, runs `body` there and answers
// the text it returned, or why the file system could not be made. The mount ends with the child.
inline std::string on_tiny_file_system(const std::filesystem::path& folder, std::size_t size,
                                       const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe: " + std::string(std::strerror(errno));
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string options = "size=" + std::to_string(size) + ",mode=0700";
    std::string out;
    if (!enter_private_mounts() || ::mount("plink-tiny", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      out = "cannot mount a tmpfs: " + std::string(std::strerror(errno));
    } else {
      out = body();
    }
    for (std::size_t at = 0; at < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) out += " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
  return out;
}

}  // namespace plink::testing
