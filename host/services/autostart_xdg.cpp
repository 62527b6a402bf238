// Start at logon through an XDG autostart entry: the user's in the config home, which hides a machine-wide
// entry of the same name in the system's config folders, read the way the session reads them.
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "host/contracts/file_io.h"
#include "host/services/autostart.h"

namespace plink {
namespace {

namespace fs = std::filesystem;

// A desktop entry is a few lines; anything far larger in its place is no entry the client wrote or reads.
constexpr std::size_t kMaxEntrySize = std::size_t{64} << 10;

Error file_error(std::string_view what, const fs::path& path, const FileError& e) {
  return Error{std::string(what) + " " + path_utf8(path) + ": " + e.message + " (os error " + std::to_string(e.code) +
               ")"};
}

Error file_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return file_error(what, path, FileError{ec.value(), ec.message()});
}

std::string entry_name(const AutostartSettings& settings) { return settings.value_name + ".desktop"; }

Result<fs::path> user_entry_path(Os& os, const AutostartSettings& settings) {
  auto config = os.known_folder(KnownFolder::kRoamingAppData);
  if (!config) return config.failure();
  return *config / "autostart" / entry_name(settings);
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// A boolean as the desktops' key-file readers take it; none for anything else, which counts as absent.
std::optional<bool> entry_bool(std::string_view value) {
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

// Whether the session starts an entry with this text: only keys of the [Desktop Entry] group count,
// with white space around "=" ignored and the last of a repeated key winning.
bool entry_is_started(std::string_view text) {
  bool in_main_group = false;
  std::string_view hidden;
  std::string_view enabled;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    std::size_t eq = line.find('=');
    if (!in_main_group || eq == std::string_view::npos) continue;
    std::string_view key = trimmed(line.substr(0, eq));
    std::string_view value = trimmed(line.substr(eq + 1));
    if (key == "Hidden") hidden = value;
    if (key == "X-GNOME-Autostart-enabled") enabled = value;
  }
  return !entry_bool(hidden).value_or(false) && entry_bool(enabled).value_or(true);
}

// The entry that the session takes for this name: the first that exists, most important folder first.
// Its path, or none.
Result<std::optional<fs::path>> effective_entry(const std::vector<fs::path>& candidates) {
  for (const fs::path& path : candidates) {
    std::error_code ec;
    bool exists = fs::exists(path, ec);
    if (ec) return file_error("cannot look at", path, ec);
    if (exists) return std::optional<fs::path>(path);
  }
  return std::optional<fs::path>();
}

// Non-blocking, regular files only and capped: a FIFO, a device or a huge file in the entry's place fails.
Result<bool> entry_started(const fs::path& path) {
  auto text = read_regular_file(path, kMaxEntrySize);
  if (!text) return file_error("cannot read", path, text.failure());
  return entry_is_started(*text);
}

Result<bool> system_entry_started(Os& os, const AutostartSettings& settings) {
  std::vector<fs::path> candidates;
  for (const fs::path& folder : os.system_config_folders()) {
    candidates.push_back(folder / "autostart" / entry_name(settings));
  }
  auto entry = effective_entry(candidates);
  if (!entry) return entry.failure();
  if (!*entry) return false;
  return entry_started(**entry);
}

// One Exec argument: quoted, with the quoting escapes, then the string escapes of the entry format. A "%"
// has no form that every loader reads back: the rules' "%%" inside quotes is undefined, and a loader that
// looks the program up before expanding it would not find a path written with it.
Result<std::string> exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return Error{"the executable path holds a control character"};
    if (c == '%') {
      return Error{"the executable path " + std::string(arg) +
                   " holds \"%\", which an autostart entry cannot express; move the client to a folder without it"};
    }
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string random_suffix() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

bool is_temporary_of(const fs::path& file, const fs::path& entry) {
  const std::string name = file.filename().string();
  const std::string prefix = "." + entry.filename().string() + ".";
  return name.size() > prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".tmp");
}

// Temporary files of this entry that a write cut short (a crash, a power loss) left beside it.
void remove_leftover_temporaries(const fs::path& entry) {
  std::error_code ec;
  for (fs::directory_iterator it(entry.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (is_temporary_of(it->path(), entry) && !it->is_directory(ignored)) fs::remove(it->path(), ignored);
  }
}

// The entry's folder, made when missing; a link there that leads nowhere is reported, not replaced.
Status make_entry_folder(const fs::path& entry) {
  const fs::path folder = entry.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return {};
  std::error_code link_ec;
  if (fs::is_symlink(folder, link_ec) && !fs::exists(folder, link_ec)) {
    const fs::path target = fs::read_symlink(folder, link_ec);
    return file_error("cannot write", entry,
                      FileError{ENOENT, "its folder is a link to " + path_utf8(target) + ": " +
                                            std::generic_category().message(ENOENT)});
  }
  return file_error("cannot create the folder of", entry, ec);
}

// Replaces the entry in one step: a half-written file is never read as the entry, and an entry that is a
// symbolic link is replaced as a link, leaving the file that it points to untouched. The data is on the disk
// before the rename, so that a power loss leaves the old entry or the new one, never an empty one.
Status write_entry(const fs::path& path, std::string_view text) {
  if (auto folder = make_entry_folder(path); !folder) return folder;
  remove_leftover_temporaries(path);
  fs::path temp;
  File file;
  for (int attempt = 0; attempt < 16 && !file; ++attempt) {
    temp = path.parent_path() / ("." + path.filename().string() + "." + random_suffix() + ".tmp");
    auto created = open_file(temp, FileMode::kCreateNew);
    if (created) {
      file = std::move(*created);
    } else if (created.failure().code != EEXIST || attempt == 15) {
      return file_error("cannot write", path, created.failure());
    }
  }
  Result<void, FileError> written = {};
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) {
    written = FileError{errno, std::generic_category().message(errno)};
  } else {
    written = sync_file(file.get());
  }
  if (written && std::fclose(file.release()) != 0) written = FileError{errno, std::generic_category().message(errno)};
  std::error_code ec;
  if (written) fs::rename(temp, path, ec);
  if (!written || ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return written ? file_error("cannot write", path, ec) : file_error("cannot write", path, written.failure());
  }
  return {};
}

// Removes the entry; nothing there, whatever lies at the path's folder, is nothing to remove.
Status remove_entry(const fs::path& path) {
  remove_leftover_temporaries(path);
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return {};
  if (ec) return file_error("cannot look at", path, ec);
  fs::remove(path, ec);
  if (ec) return file_error("cannot remove", path, ec);
  return {};
}

}  // namespace

Result<bool> xdg_autostart_enabled(Os& os, const AutostartSettings& settings) {
  auto user = user_entry_path(os, settings);
  if (!user) return user.failure();
  auto entry = effective_entry({*user});
  if (!entry) return entry.failure();
  if (*entry) return entry_started(**entry);
  return system_entry_started(os, settings);
}

Status xdg_enable_autostart(Os& os, const AutostartSettings& settings) {
  auto path = user_entry_path(os, settings);
  if (!path) return path.failure();
  auto exec = exec_argument(settings.executable_path);
  if (!exec) return exec.failure();
  std::string command = *exec;
  for (const auto& arg : settings.arguments) {
    auto quoted = exec_argument(arg);
    if (!quoted) return quoted.failure();
    command += " " + *quoted;
  }
  return write_entry(*path, "[Desktop Entry]\nType=Application\nName=" + settings.value_name + "\nExec=" + command + "\n");
}

Status xdg_disable_autostart(Os& os, const AutostartSettings& settings) {
  auto path = user_entry_path(os, settings);
  if (!path) return path.failure();
  // A machine-wide entry would still start the client: the user's own entry hides it.
  auto system = system_entry_started(os, settings);
  if (!system) return system.failure();
  if (*system) {
    return write_entry(*path, "[Desktop Entry]\nType=Application\nName=" + settings.value_name + "\nHidden=true\n");
  }
  return remove_entry(*path);
}

}  // namespace plink
