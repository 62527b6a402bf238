/*
 * Opens, sizes, seeks, flushes and appends to files through POSIX descriptors wrapped in stdio
 * streams, and reports each failure as a FileError holding the errno and its generic message.
 * open_file turns a FileMode into open flags and an fdopen mode, and for kReadRegular checks the
 * file type both before and after opening. append_whole works on a bare descriptor so that it can
 * cut a failed append back off the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "host/contracts/file_io.h"

namespace plink {
namespace {

FileError errno_error(int code) { return FileError{code, std::generic_category().message(code)}; }

// A directory fails with EISDIR, and any other type that is not a regular file, such as a FIFO,
// device or socket, fails with EINVAL and a fixed message.
Result<void, FileError> check_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return FileError{EINVAL, "not a regular file"};
  return {};
}

}  // namespace

Result<File, FileError> open_file(const std::filesystem::path& path, FileMode mode) {
  int flags = O_CLOEXEC;
  // Stays "wb" for kCreateNew and kReplace, whose cases set only the write flags.
  const char* stream_mode = "wb";
  switch (mode) {
    case FileMode::kRead: flags |= O_RDONLY; stream_mode = "rb"; break;
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer; a regular file ignores the flag.
    case FileMode::kReadRegular: flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY; stream_mode = "rb"; break;
    case FileMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; stream_mode = "ab"; break;
    case FileMode::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case FileMode::kReplace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  struct stat st {};
  // A device or a FIFO is not even opened; checked again on the open file, which may have been swapped.
  if (mode == FileMode::kReadRegular) {
    if (::stat(path.c_str(), &st) != 0) return errno_error(errno);
    if (auto regular = check_regular(st); !regular) return regular.failure();
  }
  // Mode 0666 matters only when O_CREAT makes the file, and the process umask narrows it.
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return errno_error(errno);
  if (mode == FileMode::kReadRegular) {
    auto regular = ::fstat(fd, &st) == 0 ? check_regular(st) : errno_error(errno);
    if (!regular) {
      ::close(fd);
      return regular.failure();
    }
  }
  std::FILE* file = ::fdopen(fd, stream_mode);
  if (!file) {
    // Saved first, because close may overwrite errno.
    int code = errno;
    ::close(fd);
    return errno_error(code);
  }
  return File(file);
}

Result<std::uint64_t, FileError> file_size(std::FILE* file) {
  struct stat st {};
  if (::fstat(::fileno(file), &st) != 0) return errno_error(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void, FileError> seek_file(std::FILE* file, std::uint64_t offset) {
  // off_t is signed, so a larger offset would turn negative in the cast; 2^63, for example, is
  // refused with EINVAL.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return errno_error(EINVAL);
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) return errno_error(errno);
  return {};
}

Result<void, FileError> sync_file(std::FILE* file) {
  // fflush first hands stdio's buffered bytes to the kernel, so fsync covers them too.
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) return errno_error(errno);
  return {};
}

Result<void, FileError> append_whole(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error(errno);
  std::size_t written = 0;
  off_t start = -1;
  int failure = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes becomes EIO, so the loop cannot spin forever.
      failure = n < 0 ? errno : EIO;
      break;
    }
    // Appending puts each write at the end as it is then: where the first one landed is known only after it.
    if (written == 0) start = ::lseek(fd, 0, SEEK_CUR) - n;
    written += static_cast<std::size_t>(n);
  }
  // Removes the part of this append that did land, so no partial record stays at the end.
  if (failure != 0 && written > 0 && start >= 0) (void)::ftruncate(fd, start);
  // An EINTR from close is not counted as a failure.
  if (::close(fd) != 0 && failure == 0 && errno != EINTR) failure = errno;
  if (failure != 0) return errno_error(failure);
  return {};
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace plink
