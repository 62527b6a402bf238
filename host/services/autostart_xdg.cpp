// Start at logon through an XDG autostart entry in the user's config home.
#include <string>
#include <string_view>
#include <system_error>

#include "host/platform/file_io.h"
#include "host/services/autostart.h"

namespace plink {
namespace {

Error fs_error(const std::error_code& ec) {
  return Error{ec.message() + " (os error " + std::to_string(ec.value()) + ")"};
}

Result<std::filesystem::path> entry_path(Os& os, const AutostartSettings& settings) {
  auto config = os.known_folder(KnownFolder::kRoamingAppData);
  if (!config) return config.failure();
  return *config / "autostart" / (settings.value_name + ".desktop");
}

// One Exec argument: quoted, with the quoting escapes, then the string escapes of the entry format.
Result<std::string> exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return Error{"the executable path holds a control character"};
    if (c == '"' || c == '`' || c == '$') {
      out += "\\\\";
      out += c;
    } else if (c == '\\') {
      out += "\\\\\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

Result<bool> xdg_autostart_enabled(Os& os, const AutostartSettings& settings) {
  auto path = entry_path(os, settings);
  if (!path) return path.failure();
  std::error_code ec;
  if (!std::filesystem::exists(*path, ec)) {
    if (ec) return fs_error(ec);
    return false;
  }
  auto text = read_whole_file(*path);
  if (!text) return Error{"cannot read " + path->string()};
  // Hidden=true is the desktop's own way of switching an entry off.
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    if (rest.substr(0, end) == "Hidden=true") return false;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return true;
}

Status xdg_enable_autostart(Os& os, const AutostartSettings& settings) {
  auto path = entry_path(os, settings);
  if (!path) return path.failure();
  auto exec = exec_argument(settings.executable_path);
  if (!exec) return exec.failure();
  std::string command = *exec;
  for (const auto& arg : settings.arguments) {
    auto quoted = exec_argument(arg);
    if (!quoted) return quoted.failure();
    command += " " + *quoted;
  }
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return fs_error(ec);
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + settings.value_name + "\nExec=" + command + "\n";
  auto out = open_file(*path, FileMode::kReplace);
  if (!out) return Error{"cannot write " + path->string()};
  bool written = std::fwrite(entry.data(), 1, entry.size(), out->get()) == entry.size();
  if (std::fclose(out->release()) != 0 || !written) return Error{"cannot write " + path->string()};
  return {};
}

Status xdg_disable_autostart(Os& os, const AutostartSettings& settings) {
  auto path = entry_path(os, settings);
  if (!path) return path.failure();
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  if (ec) return fs_error(ec);
  return {};
}

}  // namespace plink
