/*
 * Converts paths to UTF-8 bytes and reads a whole file through open_file in 64 KiB chunks.
 */
#include "host/platform/file_io.h"

#include <cerrno>
#include <system_error>

namespace plink {

std::string path_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

Result<std::string, FileError> read_whole_file(const std::filesystem::path& path) {
  auto file = open_file(path, FileMode::kRead);
  if (!file) return file.failure();
  std::string bytes;
  char piece[65536];
  for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, file->get())) > 0;) bytes.append(piece, n);
  // fread returns 0 both at end of file and on error; ferror tells the two apart.
  if (std::ferror(file->get())) return FileError{EIO, std::generic_category().message(EIO)};
  return bytes;
}

}  // namespace plink
