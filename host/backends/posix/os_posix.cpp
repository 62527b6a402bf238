/*
 * Implements the Os contract for Linux in PosixOs, which forwards registry calls to a
 * PosixRegistry it owns and folder lookups to GLib. It opens URLs through GIO's default handlers,
 * takes its icon from the embedded PNG, and leaves the single-instance check to the socket guard.
 * make_posix_os hands out a new instance. process_arguments and posix_system_error_text are free
 * functions, and the guard builds its hand-over text from process_arguments.
 */
#include <glib.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <system_error>

#include "host/backends/posix/icon_posix.h"
#include "host/backends/posix/posix_os.h"
#include "host/backends/posix/registry_posix.h"
#include "host/backends/posix/single_instance_posix.h"
#include "host/contracts/file_io.h"

namespace plink {
namespace {

// ShellExecute's SE_ERR_NOASSOC: nothing on Linux opens NSIS or MSI packages.
constexpr std::intptr_t kNoAssociation = 31;
constexpr int kIconSize = 32;

class PosixOs final : public Os {
 public:
  OsResult<RegistryKey> open_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) override {
    return registry_.open(root, path, access);
  }
  OsResult<RegistryKey> create_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) override {
    return registry_.create(root, path, access);
  }
  OsResult<RegistryValue> query_registry_value(RegistryKey key, std::string_view name) override {
    return registry_.query(key, name);
  }
  // The value is ignored: setting and deleting reach the same registry write with only the key and
  // the name.
  OsStatus set_registry_value(RegistryKey key, std::string_view name, const RegistryValue&) override {
    return registry_.write(key, name);
  }
  OsStatus delete_registry_value(RegistryKey key, std::string_view name) override {
    return registry_.write(key, name);
  }
  void close_registry_key(RegistryKey key) override { registry_.close(key); }

  Result<std::filesystem::path> known_folder(KnownFolder folder) override {
    // kLocalAppData maps to the XDG data folder, and every other folder maps to the XDG config
    // folder.
    const char* dir = folder == KnownFolder::kLocalAppData ? g_get_user_data_dir() : g_get_user_config_dir();
    // A folder that is unset or empty gives an error rather than an empty path.
    if (!dir || !*dir) return make_error("Element not found.");
    return std::filesystem::path(dir);
  }

  std::vector<std::filesystem::path> system_config_folders() override {
    std::vector<std::filesystem::path> out;
    for (const char* const* dir = g_get_system_config_dirs(); dir && *dir; ++dir) {
      // Empty entries of the system list are skipped.
      if (**dir) out.emplace_back(*dir);
    }
    return out;
  }

  std::filesystem::path temp_dir() override { return g_get_tmp_dir(); }

  Result<std::filesystem::path> executable_path() override {
    std::error_code ec;
    // /proc/self/exe links to the running binary.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error(ec.message());
    return path;
  }

  std::vector<std::string> command_line() override { return process_arguments(); }

  Status open_external(std::string_view url) override {
    std::string text(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    // The message is copied before the GError is freed.
    std::string message = error ? error->message : "failed to open the URL";
    if (error) g_error_free(error);
    return make_error(std::move(message));
  }

  std::intptr_t shell_execute(std::string_view, std::string_view) override { return kNoAssociation; }
  bool starts_installers() override { return false; }

  std::string system_error_text(std::uint32_t code) override { return posix_system_error_text(code); }

  // Every metric is answered with the icon size.
  int system_metric(SystemMetric) override { return kIconSize; }

  std::optional<IconImage> load_icon_resource(int width, int height) override {
    return load_embedded_icon(width, height);
  }

  InstanceRole acquire_single_instance(std::string_view identifier, SecondInstanceHandler handler) override {
    return acquire_instance_socket(identifier, std::move(handler));
  }

  // std::_Exit ends the process at once, without atexit handlers or static destructors.
  [[noreturn]] void exit_process(int code) override { std::_Exit(code); }

 private:
  // Every registry call of this object goes through this one instance.
  PosixRegistry registry_;
};

}  // namespace

std::unique_ptr<Os> make_posix_os() { return std::make_unique<PosixOs>(); }

std::vector<std::string> process_arguments() {
  auto cmdline = read_whole_file("/proc/self/cmdline");
  // An unreadable file gives an empty string, and so no arguments.
  std::string raw = cmdline ? *cmdline : std::string();
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    std::size_t end = raw.find('\0', start);
    // A last argument without its closing NUL still counts.
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    // Example: "ab\0c\0" yields "ab" (NUL at 2) and then "c" (NUL at 4); start then becomes 5, the
    // size, so the trailing NUL adds no empty argument.
    start = end + 1;
  }
  return args;
}

std::string posix_system_error_text(std::uint32_t code) {
  int err = 0;
  switch (code) {
    case 2: case 3: err = ENOENT; break;   // file, path not found
    case 5: err = EACCES; break;           // access denied
    case 6: err = EBADF; break;            // invalid handle
    case 8: case 14: err = ENOMEM; break;  // not enough memory
    case 11: err = ENOEXEC; break;         // bad format
    case 13: case 87: err = EINVAL; break; // invalid data, invalid parameter
    case 32: err = EBUSY; break;           // sharing violation
    case 50: err = ENOTSUP; break;         // not supported
    case 1113: err = EILSEQ; break;        // no Unicode translation
    // Codes outside the table, such as 1234, give "Unknown error 1234".
    default: return "Unknown error " + std::to_string(code);
  }
  return std::strerror(err);
}

}  // namespace plink
