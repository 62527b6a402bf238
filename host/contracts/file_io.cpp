/*
 * Reads files opened through open_file into strings, and turns a path into UTF-8 text. Both
 * readers pull the stream in 64 KiB pieces and report a stream error as EIO with the generic
 * category's message. read_regular_file also stops reading one byte past its cap and then fails
 * with EFBIG.
 */
#include "host/contracts/file_io.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace plink {

std::string path_utf8(const std::filesystem::path& path) {
  // The char8_t units are copied byte for byte, so the result keeps the path's UTF-8 encoding.
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Result<std::string, FileError> read_whole_file(const std::filesystem::path& path) {
  auto file = open_file(path, FileMode::kRead);
  if (!file) return file.failure();
  std::string bytes;
  char piece[65536];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, file->get())) > 0;) bytes.append(piece, n);
  if (std::ferror(file->get())) return FileError{EIO, std::generic_category().message(EIO)};
  return bytes;
}

Result<std::string, FileError> read_regular_file(const std::filesystem::path& path, std::size_t max_size) {
  auto file = open_file(path, FileMode::kReadRegular);
  if (!file) return file.failure();
  std::string bytes;
  char piece[65536];
  // One byte past the cap tells a file of exactly `max_size` bytes from a larger one.
  while (bytes.size() <= max_size) {
    // With max_size 10 the first want is 11. A 10-byte file gives n = 10 < 11 and ends the loop; a
    // 20-byte file gives 11 bytes, which ends the loop and fails with EFBIG.
    std::size_t want = std::min(sizeof piece, max_size + 1 - bytes.size());
    std::size_t n = std::fread(piece, 1, want, file->get());
    bytes.append(piece, n);
    if (n < want) break;
  }
  if (std::ferror(file->get())) return FileError{EIO, std::generic_category().message(EIO)};
  if (bytes.size() > max_size) return FileError{EFBIG, std::generic_category().message(EFBIG)};
  return bytes;
}

}  // namespace plink
