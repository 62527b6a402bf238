// The run log's last lines as the diagnostics show them. Any thread; only reads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace plink {

// The last `count` lines of a UTF-8 text file by the run log's line rules; empty when the file cannot be
// read or holds invalid UTF-8 anywhere. Reads in pieces of `piece_size` bytes and keeps only the tail.
std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t count = 30,
                                       std::size_t piece_size = std::size_t{1} << 17);

}  // namespace plink
