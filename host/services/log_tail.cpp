#include "host/services/log_tail.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "host/contracts/file_io.h"
#include "host/lib/utf8/utf8.h"

namespace plink {
namespace {

// The end of a file from `start` on, read in pieces; none on a read error. A file that shrinks meanwhile
// gives what is left; one that grows gives no more than its size at the start.
std::optional<std::string> read_from(std::FILE* file, std::uint64_t start, std::uint64_t size,
                                     std::size_t piece_size) {
  if (start > 0 && !seek_file(file, start)) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    std::size_t want = std::min(piece_size, bytes.size() - filled);
    std::size_t n = std::fread(bytes.data() + filled, 1, want, file);
    filled += n;
    if (n < want) break;
  }
  if (std::ferror(file)) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

// Where the last `count` lines begin: after the count-th line feed before the end of the last line.
std::size_t last_lines_start(std::string_view text, std::size_t count) {
  std::size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  for (std::size_t found = 0; found < count; ++found) {
    std::size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    if (lf == std::string_view::npos) return 0;
    end = lf;
  }
  return end + 1;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string_view::npos; start = lf + 1) {
    std::size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.emplace_back(text.substr(start, end - start));
  }
  // The text after the last line feed counts only when it is not empty, and keeps its carriage return.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

}  // namespace

std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t count, std::size_t piece_size) {
  if (piece_size == 0 || count == 0) return {};
  // Non-blocking and regular files only: a FIFO or a link to a device in the log's place is no log.
  auto opened = open_file(path, FileMode::kReadRegular);
  if (!opened) return {};
  File file = std::move(*opened);
  auto size = file_size(file.get());
  if (!size) return {};
  // One byte before the stretch tells whether the stretch begins at a line start.
  const std::uint64_t start = *size > kLogTailStretch ? *size - kLogTailStretch - 1 : 0;
  auto bytes = read_from(file.get(), start, *size, piece_size);
  if (!bytes) return {};
  std::string_view text(*bytes);
  if (start > 0) {
    std::size_t first_lf = text.find('\n');
    if (first_lf == std::string_view::npos) return {};
    text.remove_prefix(first_lf + 1);
  }
  if (!utf8::is_valid(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return {};
  return split_lines(text.substr(last_lines_start(text, count)));
}

}  // namespace plink
