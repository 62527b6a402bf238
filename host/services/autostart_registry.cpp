// Start at logon through the Run and StartupApproved values, machine first.
#include <algorithm>
#include <array>

#include "host/services/autostart.h"

namespace plink {
namespace {

constexpr char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Both paths are relative to whichever root is passed, so each root has its own pair of keys.
constexpr char kApprovalKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
// The order is machine first, then user, and the presence check stops at the first root holding
// the value.
constexpr std::array<RegistryRoot, 2> kRoots = {RegistryRoot::kLocalMachine, RegistryRoot::kCurrentUser};

Error to_error(const OsError& error) { return Error{os_error_text(error)}; }

// Builds the Run text: the executable in quotes, one space, then the arguments joined by spaces
// without quoting. Example: C:\a.exe with no arguments gives "C:\a.exe" followed by a trailing
// space.
std::string command_line(const AutostartSettings& settings) {
  std::string text = "\"" + settings.executable_path + "\" ";
  for (std::size_t i = 0; i < settings.arguments.size(); ++i) {
    if (i > 0) text += ' ';
    text += settings.arguments[i];
  }
  return text;
}

// Closes the key on every path.
class OpenKey {
 public:
  OpenKey(Os& os, RegistryKey key) : os_(os), key_(key) {}
  ~OpenKey() { os_.close_registry_key(key_); }
  // Copying is deleted so each key is closed exactly once, by a single owner.
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  RegistryKey get() const { return key_; }

 private:
  Os& os_;
  RegistryKey key_;
};

// The Run value is written in its own scope, so that key is closed before the approval key is
// opened. A failure there returns before the approval value is touched.
OsStatus enable_under(Os& os, RegistryRoot root, const AutostartSettings& settings) {
  {
    auto run = os.create_registry_key(
        root, kRunKey, registry_access::kRead | registry_access::kCreateSubKey | registry_access::kSetValue);
    if (!run) return run.failure();
    OpenKey key(os, *run);
    auto set = os.set_registry_value(key.get(), settings.value_name, registry_string_value(command_line(settings)));
    if (!set) return set.failure();
  }
  // The approval key is never created: without it the entry counts as approved.
  auto approval = os.open_registry_key(root, kApprovalKey, registry_access::kWrite);
  if (!approval) {
    if (approval.failure().code == hresult::kFileNotFound) return {};
    return approval.failure();
  }
  OpenKey key(os, *approval);
  // Twelve bytes with a first byte of 2 and the rest zero; the last 8 bytes are all zero, which
  // approved_under reads as approved.
  RegistryValue enabled{registry_type::kBinary, std::vector<std::uint8_t>(12, 0)};
  enabled.data[0] = 0x02;
  return os.set_registry_value(key.get(), settings.value_name, enabled);
}

OsStatus disable_under(Os& os, RegistryRoot root, const AutostartSettings& settings) {
  auto run = os.open_registry_key(root, kRunKey, registry_access::kWrite);
  if (!run) {
    // A missing Run key leaves nothing to delete, so it counts as success.
    if (run.failure().code == hresult::kFileNotFound) return {};
    return run.failure();
  }
  OpenKey key(os, *run);
  auto deleted = os.delete_registry_value(key.get(), settings.value_name);
  // A value that is already absent is also success, so disabling twice does not fail.
  if (!deleted && deleted.failure().code != hresult::kFileNotFound) return deleted.failure();
  return {};
}

OsResult<bool> present_under(Os& os, RegistryRoot root, const AutostartSettings& settings) {
  auto run = os.open_registry_key(root, kRunKey, registry_access::kRead);
  if (!run) {
    if (run.failure().code == hresult::kFileNotFound) return false;
    return run.failure();
  }
  OpenKey key(os, *run);
  // Any text counts, whatever path it names; another type or broken UTF-16 is a failure.
  auto text = read_registry_string(os, key.get(), settings.value_name);
  if (!text) {
    if (text.failure().code == hresult::kFileNotFound) return false;
    return text.failure();
  }
  return true;
}

OsResult<bool> approved_under(Os& os, RegistryRoot root, const AutostartSettings& settings) {
  auto approval = os.open_registry_key(root, kApprovalKey, registry_access::kRead);
  if (!approval) {
    // A missing approval key, or a missing value in it, means the entry was never disapproved.
    if (approval.failure().code == hresult::kFileNotFound) return true;
    return approval.failure();
  }
  OpenKey key(os, *approval);
  auto value = os.query_registry_value(key.get(), settings.value_name);
  if (!value) {
    if (value.failure().code == hresult::kFileNotFound) return true;
    return value.failure();
  }
  const auto& bytes = value->data;
  // A value shorter than 8 bytes counts as approved; otherwise only the trailing 8 bytes decide.
  // Example: 02 followed by eleven zeros is approved, while any non-zero byte among the last 8 is
  // not.
  if (bytes.size() < 8) return true;
  return std::all_of(bytes.end() - 8, bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

Status registry_enable_autostart(Os& os, const AutostartSettings& settings) {
  auto machine = enable_under(os, RegistryRoot::kLocalMachine, settings);
  if (machine) return {};
  // Whatever the machine attempt wrote before the denial stays.
  if (machine.failure().code != hresult::kAccessDenied) return to_error(machine.failure());
  auto user = enable_under(os, RegistryRoot::kCurrentUser, settings);
  if (!user) return to_error(user.failure());
  return {};
}

Status registry_disable_autostart(Os& os, const AutostartSettings& settings) {
  auto machine = disable_under(os, RegistryRoot::kLocalMachine, settings);
  // Both roots are always tried: a denied machine root is skipped without error, and the user's
  // value is removed either way.
  if (!machine && machine.failure().code != hresult::kAccessDenied) return to_error(machine.failure());
  auto user = disable_under(os, RegistryRoot::kCurrentUser, settings);
  if (!user) return to_error(user.failure());
  return {};
}

Result<bool> registry_autostart_enabled(Os& os, const AutostartSettings& settings) {
  bool present = false;
  // A value in either root is enough, but a failure while reading a root ends the check with that
  // error.
  for (RegistryRoot root : kRoots) {
    auto p = present_under(os, root, settings);
    if (!p) return to_error(p.failure());
    if (*p) {
      present = true;
      break;
    }
  }
  if (!present) return false;
  // Approval is then checked at both roots, whichever root held the value. A disapproval at the
  // machine root returns false before the user's root is read.
  auto machine = approved_under(os, RegistryRoot::kLocalMachine, settings);
  if (!machine) return to_error(machine.failure());
  if (!*machine) return false;
  auto user = approved_under(os, RegistryRoot::kCurrentUser, settings);
  if (!user) return to_error(user.failure());
  return *user;
}

}  // namespace plink
