/*
 * POSIX open_file opens the path with open(2) using flags for the requested mode, then wraps the
 * descriptor in a stdio stream of the matching mode.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "host/platform/file_io.h"

namespace plink {
namespace {

FileError errno_error(int code) { return FileError{code, std::generic_category().message(code)}; }

}  // namespace

Result<File, FileError> open_file(const std::filesystem::path& path, FileMode mode) {
  // O_CLOEXEC keeps the descriptor out of child processes started with exec.
  int flags = O_CLOEXEC;
  const char* stream_mode = "wb";
  switch (mode) {
    case FileMode::kRead: flags |= O_RDONLY; stream_mode = "rb"; break;
    case FileMode::kAppend: flags |= O_WRONLY | O_CREAT | O_APPEND; stream_mode = "ab"; break;
    // O_EXCL makes this fail when the file already exists.
    case FileMode::kCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case FileMode::kReplace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
  }
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return errno_error(errno);
  std::FILE* file = ::fdopen(fd, stream_mode);
  if (!file) {
    // errno is saved first because close may change it.
    int code = errno;
    ::close(fd);
    return errno_error(code);
  }
  return File(file);
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace plink
