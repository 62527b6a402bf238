#include "host/services/update_archive.h"

#include <optional>
#include <string>
#include <system_error>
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

// One libarchive handle, freed by its own free function.
template <archive* (*Make)(), int (*Free)(archive*)>
struct ArchiveHandle {
  archive* a = Make();
  ~ArchiveHandle() { Free(a); }
  ArchiveHandle() = default;
  ArchiveHandle(const ArchiveHandle&) = delete;
  ArchiveHandle& operator=(const ArchiveHandle&) = delete;
};
using ReadArchive = ArchiveHandle<archive_read_new, archive_read_free>;
using DiskWriter = ArchiveHandle<archive_write_disk_new, archive_write_free>;

Error archive_error(archive* a) {
  const char* message = archive_error_string(a);
  return Error{message ? message : "the update archive could not be read"};
}

// The disk writer's failure with the system's reason, which libarchive keeps apart from its message.
Error write_error(archive* a) {
  const char* message = archive_error_string(a);
  std::string text = message ? message : "the update could not be written";
  if (int code = archive_errno(a); code > 0) text += ": " + std::generic_category().message(code);
  return Error{text};
}

Error refused(std::string_view name, std::string_view why) {
  return Error{"the archive entry `" + std::string(name) + "` " + std::string(why)};
}

// Only the folder itself is left once empty and "." components are dropped.
bool names_the_folder(std::string_view name) {
  for (std::string_view part : components(name)) {
    if (!part.empty() && part != ".") return false;
  }
  return true;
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

Status check_entry(archive_entry* entry) {
  const std::string name = entry_name(entry);
  if (!archive_path_stays_inside(name)) {
    const bool itself = !name.empty() && !is_rooted(name) && names_the_folder(name);
    return refused(name, itself ? "would replace the updater folder" : "would be extracted outside the updater folder");
  }
  if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_symlink(entry) || archive_entry_hardlink(entry)) {
    return refused(name, "is a link, which an update archive may not hold");
  }
  return {};
}

Status open_archive(ReadArchive& in, std::span<const std::uint8_t> bytes) {
  if (!in.a) return Error{"the archive reader could not be set up"};
  archive_read_support_format_zip(in.a);
  if (archive_read_open_memory(in.a, bytes.data(), bytes.size()) != ARCHIVE_OK) return archive_error(in.a);
  return {};
}

// Every entry in turn, each checked before `use` sees it; stops at the first error.
template <class Use>
Status for_each_entry(ReadArchive& in, Use use) {
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(in.a, &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return archive_error(in.a);
    if (auto checked = check_entry(entry); !checked) return checked;
    if (auto used = use(entry); !used) return used;
  }
}

// Reads every header once; a damaged archive fails here too, before the folder is touched.
Status check_entries(std::span<const std::uint8_t> bytes) {
  ReadArchive in;
  if (auto opened = open_archive(in, bytes); !opened) return opened;
  return for_each_entry(in, [](archive_entry*) -> Status { return {}; });
}

Status copy_data(archive* in, archive* out) {
  for (;;) {
    const void* buffer = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(in, &buffer, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return archive_error(in);
    // A failed or short write is only a warning to libarchive; here it is a broken installer.
    if (archive_write_data_block(out, buffer, size, offset) != ARCHIVE_OK) return write_error(out);
  }
}

}  // namespace

bool archive_path_stays_inside(std::string_view name) {
  if (name.empty() || is_rooted(name) || names_the_folder(name)) return false;
  for (std::string_view part : components(name)) {
    if (part == "..") return false;
  }
  return true;
}

Status extract_zip_archive(std::span<const std::uint8_t> bytes, const std::filesystem::path& folder) {
  if (auto checked = check_entries(bytes); !checked) return checked;
  ReadArchive in;
  DiskWriter out;
  if (!out.a) return Error{"the archive writer could not be set up"};
  if (auto opened = open_archive(in, bytes); !opened) return opened;
  // Entry names are checked above and then made absolute under the folder; libarchive still refuses ".."
  // and writing through a link.
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // The same reader over the same bytes gives the same entries; checked again all the same, at no cost.
  auto extracted = for_each_entry(in, [&](archive_entry* entry) -> Status {
    const std::string name = entry_name(entry);
    auto disk_name = utf8_path(name);
    if (!disk_name) return Error{"the archive entry name `" + name + "` is not valid UTF-8"};
    set_disk_pathname(entry, (folder / *disk_name).c_str());
    if (archive_write_header(out.a, entry) != ARCHIVE_OK) return write_error(out.a);
    if (auto copied = copy_data(in.a, out.a); !copied) return copied;
    if (archive_write_finish_entry(out.a) != ARCHIVE_OK) return write_error(out.a);
    return {};
  });
  if (!extracted) return extracted;
  // The close applies what was put off to the end (a folder's permissions and times).
  if (archive_write_close(out.a) != ARCHIVE_OK) return write_error(out.a);
  return {};
}

}  // namespace plink
