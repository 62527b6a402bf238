#include "host/services/log_tail.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace plink {
namespace {

// Streaming UTF-8 check: rejects overlong forms, surrogates and code points above U+10FFFF; a sequence
// may straddle two pieces.
class Utf8Checker {
 public:
  bool feed(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
      if (need_ == 0) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
          std::uint64_t w;
          std::memcpy(&w, p + i, 8);
          if (w & 0x8080808080808080ull) break;
          i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i++];
        if (c < 0x80) continue;
        if (c >= 0xC2 && c <= 0xDF) {
          need_ = 1, lo_ = 0x80, hi_ = 0xBF;
        } else if (c >= 0xE0 && c <= 0xEF) {
          need_ = 2, lo_ = c == 0xE0 ? 0xA0 : 0x80, hi_ = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
          need_ = 3, lo_ = c == 0xF0 ? 0x90 : 0x80, hi_ = c == 0xF4 ? 0x8F : 0xBF;
        } else {
          return false;
        }
      } else {
        unsigned char c = p[i++];
        if (c < lo_ || c > hi_) return false;
        lo_ = 0x80, hi_ = 0xBF;
        --need_;
      }
    }
    return true;
  }
  bool complete() const { return need_ == 0; }

 private:
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
};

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
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.string().c_str(), "rb"), std::fclose);
  if (!file || piece_size == 0) return {};
  std::vector<unsigned char> piece(piece_size);
  Utf8Checker utf8;
  std::string tail;
  for (;;) {
    std::size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
    if (n > 0) {
      if (!utf8.feed(piece.data(), n)) return {};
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
  if (std::ferror(file.get()) || !utf8.complete()) return {};
  auto lines = split_lines(tail);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

}  // namespace plink
