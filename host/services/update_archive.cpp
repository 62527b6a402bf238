#include "host/services/update_archive.h"

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

namespace plink {
namespace {

// Components split at both separators: a Windows installer treats "\" as one too.
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      out.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool is_rooted(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '/' || name.front() == '\\') return true;
  // A drive ("C:") or a stream name makes the path leave the folder on Windows.
  return components(name).front().find(':') != std::string_view::npos;
}

struct ReadArchive {
  archive* a = archive_read_new();
  ~ReadArchive() { archive_read_free(a); }
  ReadArchive() = default;
  ReadArchive(const ReadArchive&) = delete;
  ReadArchive& operator=(const ReadArchive&) = delete;
};

struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
  DiskWriter() = default;
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;
};

Error archive_error(archive* a) {
  const char* message = archive_error_string(a);
  return Error{message ? message : "the update archive could not be read"};
}

Error outside(std::string_view name) {
  return Error{"the archive entry `" + std::string(name) + "` would be extracted outside the updater folder"};
}

// The disk writer gets the system's own path form: wide on Windows, where a narrow one would be read in
// the ANSI code page, bytes elsewhere.
template <class Char>
void set_disk_pathname(archive_entry* entry, const Char* path) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    archive_entry_copy_pathname_w(entry, path);
  } else {
    archive_entry_copy_pathname(entry, path);
  }
}

template <class Char>
void set_disk_hardlink(archive_entry* entry, const Char* path) {
  if constexpr (std::is_same_v<Char, wchar_t>) {
    archive_entry_copy_hardlink_w(entry, path);
  } else {
    archive_entry_copy_hardlink(entry, path);
  }
}

// An entry's name as UTF-8 where the archive reader can give it so, else as stored.
std::string entry_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  const char* raw = archive_entry_pathname(entry);
  return raw ? raw : "";
}

// None for a name that is no valid UTF-8, which a wide path cannot hold.
std::optional<std::filesystem::path> utf8_path(std::string_view text) try {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
} catch (const std::exception&) {
  return std::nullopt;
}

Error unreadable_name(std::string_view name) {
  return Error{"the archive entry name `" + std::string(name) + "` is not valid UTF-8"};
}

Status copy_data(archive* in, archive* out) {
  for (;;) {
    const void* buffer = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(in, &buffer, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return archive_error(in);
    if (archive_write_data_block(out, buffer, size, offset) < ARCHIVE_WARN) return archive_error(out);
  }
}

}  // namespace

bool archive_path_stays_inside(std::string_view name) {
  if (name.empty() || is_rooted(name)) return false;
  for (std::string_view part : components(name)) {
    if (part == "..") return false;
  }
  return true;
}

bool link_target_stays_inside(std::string_view entry_name, std::string_view target) {
  if (target.empty() || is_rooted(target)) return false;
  // Walk from the link's own folder; going above the extraction folder at any point leaves it.
  auto parts = components(entry_name);
  long depth = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!parts[i].empty() && parts[i] != ".") ++depth;
  }
  for (std::string_view part : components(target)) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  }
  return true;
}

Status extract_zip_archive(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder) {
  ReadArchive in;
  DiskWriter out;
  if (!in.a || !out.a) return Error{"the archive reader could not be set up"};
  archive_read_support_format_zip(in.a);
  // Entry names are checked here and then made absolute under the folder; libarchive still refuses ".."
  // and writing through a link that an earlier entry made.
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.a, bytes.data(), bytes.size()) != ARCHIVE_OK) return archive_error(in.a);
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.a, &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return archive_error(in.a);
    std::string name = entry_name(entry);
    if (!archive_path_stays_inside(name)) return outside(name);
    if (const char* target = archive_entry_symlink(entry)) {
      if (!link_target_stays_inside(name, target)) return outside(name);
    }
    if (const char* target = archive_entry_hardlink(entry)) {
      if (!archive_path_stays_inside(target)) return outside(name);
      auto disk_target = utf8_path(target);
      if (!disk_target) return unreadable_name(target);
      set_disk_hardlink(entry, (folder / *disk_target).c_str());
    }
    auto disk_name = utf8_path(name);
    if (!disk_name) return unreadable_name(name);
    set_disk_pathname(entry, (folder / *disk_name).c_str());
    if (archive_write_header(out.a, entry) < ARCHIVE_WARN) return archive_error(out.a);
    if (auto copied = copy_data(in.a, out.a); !copied) return copied;
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) return archive_error(out.a);
  }
}

}  // namespace plink
