// The run log's last lines as the diagnostics show them. Any thread; only reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace plink {

// How much of the log's end is read for its tail: 30 lines of the run log take a few KiB, and a last line
// longer than this is no line the diagnostics could show.
inline constexpr std::size_t kLogTailStretch = std::size_t{4} << 20;

// The last `count` lines of a UTF-8 text file by the run log's line rules, looked for in its last
// kLogTailStretch bytes: a line that begins before them is not answered, bytes before them are not read.
// Empty when the file is no regular file or cannot be read, or when the bytes read hold invalid UTF-8.
// Reads in pieces of `piece_size` bytes; time and memory grow with the stretch, never with the file.
std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t count = 30,
                                       std::size_t piece_size = std::size_t{1} << 17);

}  // namespace plink
