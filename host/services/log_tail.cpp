#include "host/services/log_tail.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "host/contracts/file_io.h"
#include "host/lib/utf8/utf8.h"

namespace plink {
namespace {

// Drops whole lines from the front while more than `keep` line feeds remain: the rest still begins at a
// line start and holds every line of the last `keep`.
void keep_last_lines(std::string& tail, std::size_t keep) {
  std::string_view text(tail);
  std::size_t feeds = 0;
  for (std::size_t pos = text.size(); pos > 0;) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string_view::npos) return;
    if (++feeds > keep) {
      tail.erase(0, pos + 1);
      return;
    }
  }
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
    std::size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.emplace_back(text, start, end - start);
  }
  // The text after the last line feed counts only when it is not empty, and keeps its carriage return.
  if (start < text.size()) lines.emplace_back(text, start);
  return lines;
}

}  // namespace

std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t count, std::size_t piece_size) {
  if (piece_size == 0) return {};
  auto opened = open_file(path, FileMode::kRead);
  if (!opened) return {};
  File file = std::move(*opened);
  std::vector<std::uint8_t> piece(piece_size);
  utf8::Validator validator;
  std::string tail;
  for (;;) {
    std::size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
    if (n > 0) {
      if (!validator.feed(piece.data(), n)) return {};
      std::string_view text(reinterpret_cast<const char*>(piece.data()), n);
      // A piece that holds the whole tail replaces what was kept, without copying the rest of it.
      std::size_t feeds = 0;
      std::size_t cut = std::string_view::npos;
      for (std::size_t pos = n; pos > 0;) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string_view::npos) break;
        if (++feeds > count) {
          cut = pos;
          break;
        }
      }
      if (cut != std::string_view::npos) {
        tail.assign(text.substr(cut + 1));
      } else {
        tail.append(text);
        keep_last_lines(tail, count);
      }
    }
    if (n < piece.size()) break;
  }
  if (std::ferror(file.get()) || !validator.finish()) return {};
  auto lines = split_lines(tail);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

}  // namespace plink
