// ZIP update payloads: extraction into the updater folder, refusing entries that would land outside it. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "host/lib/result.h"

namespace plink {

// Whether an entry name names something inside the folder it is extracted to: not rooted, no "..", and
// not the folder itself ("." or "./.", which the writer would put in the folder's place).
bool archive_path_stays_inside(std::string_view name);

// Extracts every entry of the ZIP archive into `folder`; the archive reader's or file system's message on
// failure. Every entry is checked before anything is written: a name that leaves the folder or names it,
// and every link (a chain of links that each point inside can still lead out), refuse the whole archive.
Status extract_zip_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

}  // namespace plink
