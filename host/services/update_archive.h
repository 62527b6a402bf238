// ZIP update payloads: extraction into the updater folder, refusing entries that would land outside it. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "host/lib/result.h"

namespace plink {

// Whether an entry name (or link target, relative to `entry_dir`) stays inside the folder it is extracted to.
bool archive_path_stays_inside(std::string_view name);
bool link_target_stays_inside(std::string_view entry_name, std::string_view target);

// Extracts every entry of the ZIP archive into `folder`; the archive reader's or file system's message on failure.
Status extract_zip_archive(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

}  // namespace plink
