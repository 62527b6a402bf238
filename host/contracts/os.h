// The os contract: registry, known folders, shell execution, single-instance guard, icon, process exit.
// Every call may be made from any thread unless its comment says otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/contracts/icon_image.h"
#include "host/lib/result.h"

namespace plink {

// A Windows failure: the HRESULT and the system's message for it (trailing white space removed).
struct OsError {
  std::int32_t code = 0;
  std::string text;
};

template <class T>
using OsResult = Result<T, OsError>;
using OsStatus = Result<void, OsError>;

namespace hresult {
inline constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005u);
inline constexpr std::int32_t kFileNotFound = static_cast<std::int32_t>(0x80070002u);
inline constexpr std::int32_t kInvalidData = static_cast<std::int32_t>(0x8007000Du);
inline constexpr std::int32_t kNoUnicodeTranslation = static_cast<std::int32_t>(0x80070459u);
inline constexpr std::int32_t kNotSupported = static_cast<std::int32_t>(0x80070032u);
// A Win32 error code w is carried as 0x80070000 + w.
constexpr std::int32_t from_win32(std::uint32_t w) {
  return w == 0 ? 0 : static_cast<std::int32_t>(0x80070000u | (w & 0xFFFFu));
}
}  // namespace hresult

// "{message} (os error {signed HRESULT})".
std::string os_error_text(const OsError& error);

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// Access masks with their Windows values.
namespace registry_access {
inline constexpr std::uint32_t kRead = 0x20019;
inline constexpr std::uint32_t kWrite = 0x20006;
inline constexpr std::uint32_t kCreateSubKey = 0x0004;
inline constexpr std::uint32_t kSetValue = 0x0002;
}  // namespace registry_access

// Value types with their Windows values.
namespace registry_type {
inline constexpr std::uint32_t kNone = 0;
inline constexpr std::uint32_t kSz = 1;
inline constexpr std::uint32_t kExpandSz = 2;
inline constexpr std::uint32_t kBinary = 3;
inline constexpr std::uint32_t kDword = 4;
inline constexpr std::uint32_t kMultiSz = 7;
}  // namespace registry_type

using RegistryKey = std::uint64_t;

// A raw registry value: its type and its bytes (text values as UTF-16LE with their terminating NUL).
struct RegistryValue {
  std::uint32_t type = registry_type::kNone;
  std::vector<std::uint8_t> data;
};

enum class KnownFolder { kLocalAppData, kRoamingAppData };

enum class SystemMetric { kIconWidth, kIconHeight };  // SM_CXICON, SM_CYICON

// What the single-instance guard decided for this process. kWithoutGuard: no place could hold the guard,
// so this process runs on as a first instance that no later launch can find.
enum class InstanceRole { kFirst, kHandedOver, kWithoutGuard };

// Called on the main thread of the first instance with a later instance's arguments and working folder.
using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

struct Os {
  virtual ~Os() = default;

  // Registry (RegOpenKeyExW, RegCreateKeyExW, RegQueryValueExW, RegSetValueExW, RegDeleteValueW, RegCloseKey).
  virtual OsResult<RegistryKey> open_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) = 0;
  virtual OsResult<RegistryKey> create_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) = 0;
  virtual OsResult<RegistryValue> query_registry_value(RegistryKey key, std::string_view name) = 0;
  virtual OsStatus set_registry_value(RegistryKey key, std::string_view name, const RegistryValue& value) = 0;
  virtual OsStatus delete_registry_value(RegistryKey key, std::string_view name) = 0;
  virtual void close_registry_key(RegistryKey key) = 0;

  // The current user's known folder, or a failure.
  virtual Result<std::filesystem::path> known_folder(KnownFolder folder) = 0;
  // The machine-wide configuration folders, most important first; none where the machine keeps such
  // settings elsewhere (the registry on Windows).
  virtual std::vector<std::filesystem::path> system_config_folders() = 0;
  virtual std::filesystem::path temp_dir() = 0;
  // The running executable's full path, or an input/output error text.
  virtual Result<std::filesystem::path> executable_path() = 0;
  // This process's arguments as it received them, the program name first.
  virtual std::vector<std::string> command_line() = 0;

  // Starts the system's default handler for a URL text; success or the opener's failure text.
  virtual Status open_external(std::string_view url) = 0;
  // ShellExecuteW(no owner, "open", program, parameters, no folder, SW_SHOW): its result code (> 32 is success).
  virtual std::intptr_t shell_execute(std::string_view program, std::string_view parameters) = 0;
  // Whether shell_execute can start an update installer (an NSIS program, msiexec) on this system at all.
  // Asked before the windows are torn down for one, so that a system that cannot never loses them.
  virtual bool starts_installers() = 0;
  // The operating system's text for a Win32 error code (FormatMessageW, trailing white space removed).
  virtual std::string system_error_text(std::uint32_t code) = 0;

  virtual int system_metric(SystemMetric metric) = 0;
  // The executable's own icon at width x height, decoded to RGBA; none on any failure.
  virtual std::optional<IconImage> load_icon_resource(int width, int height) = 0;

  // Decides whether this process is the first instance. A later instance hands its working folder
  // and arguments over and is answered kHandedOver; the first keeps `handler` for the whole run.
  virtual InstanceRole acquire_single_instance(std::string_view identifier, SecondInstanceHandler handler) = 0;

  // Ends the process at once with the code, without clean-up.
  [[noreturn]] virtual void exit_process(int code) = 0;
};

// Reads a text value (REG_SZ or REG_EXPAND_SZ) as UTF-8; fails when it is missing, of another type or unreadable.
OsResult<std::string> read_registry_string(Os& os, RegistryKey key, std::string_view name);

// UTF-8 <-> UTF-16LE bytes for registry text values (with the terminating NUL on the way in).
RegistryValue registry_string_value(std::string_view text, std::uint32_t type = registry_type::kSz);
std::optional<std::string> utf16le_to_utf8(const std::vector<std::uint8_t>& data);

}  // namespace plink
