// The run-log tail reader against a whole-file reference. Input: the number of lines to keep (first byte,
// modulo 40), the piece size (next two bytes, 1 to 4096), then the file's bytes. The reference reads the
// whole file, checks UTF-8 by decoding each code point, splits the lines and keeps the last ones; the inputs
// stay far below the reader's stretch, within which the two must agree.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/services/log_tail.h"

namespace {

namespace fs = std::filesystem;

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead < 0x80) {
      length = 1, cp = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3Fu);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::vector<std::string> reference_tail(std::string_view text, std::size_t count) {
  if (!valid_utf8(text)) return {};
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = lf + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

const fs::path& log_file() {
  static const fs::path path = [] {
    std::string tmpl = (fs::temp_directory_path() / "plink-log-tail-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    static const fs::path folder = tmpl;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    return folder / "launcher.log";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t count = data[0] % 40;
  const std::size_t piece = 1 + (std::size_t{data[1]} << 8 | data[2]) % 4096;
  const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
  std::FILE* file = std::fopen(log_file().c_str(), "wb");
  if (!file) std::abort();
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fclose(file) != 0) std::abort();
  if (plink::read_log_tail(log_file(), count, piece) != reference_tail(text, count)) __builtin_trap();
  return 0;
}
