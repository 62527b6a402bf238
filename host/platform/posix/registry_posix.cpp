/*
 * A read-only registry for POSIX hosts in which only the HKLM Windows NT CurrentVersion key
 * exists. Its values come from os-release and uname, so callers reading version values get the
 * host's name, version and kernel release. Any other path is not found and any write is access
 * denied, both reported as Win32-style errors. Each open snapshots the values into open_ under a
 * new handle; query reads from that snapshot and close drops it.
 */
#include "host/platform/posix/registry_posix.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "host/platform/file_io.h"
#include "host/platform/posix/posix_os.h"

namespace plink {
namespace {

constexpr char kVersionKey[] = "software\\microsoft\\windows nt\\currentversion";
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;

OsError win32_error(std::uint32_t code) { return OsError{hresult::from_win32(code), posix_system_error_text(code)}; }

// Paths and value names are compared lower-cased, so lookups ignore case.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool is_version_key(RegistryRoot root, std::string_view path) {
  return root == RegistryRoot::kLocalMachine && lower(path) == kVersionKey;
}

bool asks_to_write(std::uint32_t access) {
  return (access & (registry_access::kSetValue | registry_access::kCreateSubKey)) != 0;
}

std::string read_file(const char* path) {
  auto text = read_whole_file(path);
  return text ? *text : std::string();
}

// ProductName, CurrentBuildNumber and DisplayVersion from os-release and the kernel; absent ones are left out.
std::map<std::string, std::string> version_values() {
  std::string text = read_file("/etc/os-release");
  // Falls back to the second location when the first is missing, unreadable or empty.
  if (text.empty()) text = read_file("/usr/lib/os-release");
  auto release = parse_os_release(text);
  std::map<std::string, std::string> values;
  // Stored under lower-case names to match query, which lowers the requested name.
  if (auto it = release.find("PRETTY_NAME"); it != release.end()) values["productname"] = it->second;
  if (auto it = release.find("VERSION_ID"); it != release.end()) values["displayversion"] = it->second;
  utsname name{};
  if (uname(&name) == 0) values["currentbuildnumber"] = name.release;
  return values;
}

}  // namespace

OsResult<RegistryKey> PosixRegistry::open(RegistryRoot root, std::string_view path, std::uint32_t access) {
  if (!is_version_key(root, path)) return win32_error(kErrorFileNotFound);
  if (asks_to_write(access)) return win32_error(kErrorAccessDenied);
  // Values are gathered before taking the lock, so the file reads and uname run unlocked.
  auto values = version_values();
  std::lock_guard lock(mutex_);
  RegistryKey key = next_++;
  open_[key] = std::move(values);
  return key;
}

OsResult<RegistryKey> PosixRegistry::create(RegistryRoot root, std::string_view path, std::uint32_t access) {
  // Creating is a write; only the version key exists, and it is read-only.
  if (is_version_key(root, path) && !asks_to_write(access)) return open(root, path, access);
  // Creating any other key, or the version key with write access, is refused as access denied
  // rather than not found.
  return win32_error(kErrorAccessDenied);
}

OsResult<RegistryValue> PosixRegistry::query(RegistryKey key, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(key);
  // Handles that were closed or never issued fail as invalid.
  if (it == open_.end()) return win32_error(kErrorInvalidHandle);
  auto value = it->second.find(lower(name));
  if (value == it->second.end()) return win32_error(kErrorFileNotFound);
  // Returned as a kSz value of NUL-terminated UTF-16LE, the form read_registry_string decodes.
  return registry_string_value(value->second, registry_type::kSz);
}

OsStatus PosixRegistry::write(RegistryKey key, std::string_view) {
  std::lock_guard lock(mutex_);
  // Handle validity is checked first, so a stale handle reports invalid handle rather than access
  // denied.
  if (open_.find(key) == open_.end()) return win32_error(kErrorInvalidHandle);
  return win32_error(kErrorAccessDenied);
}

void PosixRegistry::close(RegistryKey key) {
  std::lock_guard lock(mutex_);
  open_.erase(key);
}

// Parses os-release lines of the form KEY=value. Surrounding space is trimmed; blank, comment and
// keyless lines are skipped; a later duplicate key replaces an earlier one.
std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key(line.substr(0, eq));
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      // Quotes are stripped and may change within a value, so 'a'"b" gives ab. A backslash takes
      // the next character literally except inside single quotes, so "x\"y" gives x"y.
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
        value += raw[++i];
      } else {
        value += c;
      }
    }
    out[std::move(key)] = std::move(value);
  }
  return out;
}

}  // namespace plink
