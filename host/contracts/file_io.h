// Files opened by std::filesystem::path, right on both systems: on Windows through the wide calls, since the
// C runtime's narrow ones read the ANSI code page and a profile folder like C:\Users\张三 is lost there.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/lib/result.h"

namespace plink {

enum class FileMode {
  kRead,       // an existing file, read only
  kReadRegular,  // an existing regular file, read only; what else lies at the path (a FIFO, a device, a
                 // folder) fails at once, without blocking or reading it
  kAppend,     // created when missing; every write goes to the end
  kCreateNew,  // created; fails when the file exists already
  kReplace,    // created, or emptied when it exists
};

// A failed file operation: the system's message (UTF-8) and its code (errno; on Windows the Win32 error).
struct FileError {
  int code = 0;
  std::string message;
};

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a binary stream. Other processes may read, write and delete the file while it is open.
Result<File, FileError> open_file(const std::filesystem::path& path, FileMode mode);

// Appends the bytes at the end of the file, which is created when missing. When they cannot all be written
// (a full disk), the file is cut back to where they began, so it never ends in a part of them.
Result<void, FileError> append_whole(const std::filesystem::path& path, std::string_view bytes);

// The whole file's bytes.
Result<std::string, FileError> read_whole_file(const std::filesystem::path& path);

// The bytes of a regular file (opened as kReadRegular) of at most `max_size` bytes; a larger one fails with
// the system's "File too large" without being read further.
Result<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::size_t max_size);

// The size of an open file, and a move of its position to an offset from the start (64-bit on both systems).
Result<std::uint64_t, FileError> file_size(std::FILE* file);
Result<void, FileError> seek_file(std::FILE* file, std::uint64_t offset);

// Hands the stream's buffer to the system and waits until the file's data is on the disk.
Result<void, FileError> sync_file(std::FILE* file);

// The path as UTF-8 text, the form every text of the program takes (wide calls get it back through widen).
std::string path_utf8(const std::filesystem::path& path);

// A variable of the process environment as UTF-8, or none when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace plink
