// How an installer is recognised and started: payload kinds, argument escaping, command lines, result texts.
#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "host/platform/file_io.h"
#include "host/platform/os.h"
#include "host/services/update_install.h"

namespace plink {
namespace {

namespace fs = std::filesystem;

// Basic UI passes no flag, so installer_command adds none. A value outside the enumerators falls
// through the switch to the passive flag.
std::string_view nsis_mode_arg(InstallMode mode) {
  switch (mode) {
    case InstallMode::kBasicUi: return "";
    case InstallMode::kQuiet: return "/S";
    case InstallMode::kPassive: return "/P";
  }
  return "/P";
}

// As with NSIS, a value outside the enumerators falls back to the passive flag.
std::string_view msi_mode_arg(InstallMode mode) {
  switch (mode) {
    case InstallMode::kBasicUi: return "/qb+";
    case InstallMode::kQuiet: return "/quiet";
    case InstallMode::kPassive: return "/passive";
  }
  return "/passive";
}

// Parts are joined with single spaces and no quoting. An empty first part adds no separator, so
// {"", "a"} gives "a".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` (a quote
  // becoming four quotes) is not scanned again and cannot loop. For example, `a"b` becomes
  // `a""""b`.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// starts() compares lengths first, so a payload shorter than a signature fails that test without
// reading past its end. The ZIP signatures are tested before the other two.
Result<PayloadKind> payload_kind(std::span<const std::uint8_t> p) {
  auto starts = [&](std::initializer_list<std::uint8_t> bytes) {
    return p.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), p.begin());
  };
  if (starts({'P', 'K', 0x03, 0x04}) || starts({'P', 'K', 0x05, 0x06}) || starts({'P', 'K', 0x07, 0x08}) ||
      starts({'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04})) {
    return PayloadKind::kZip;
  }
  if (starts({'M', 'Z'})) return PayloadKind::kNsis;
  if (starts({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PayloadKind::kMsi;
  return Error{"invalid updater binary format"};
}

std::string escape_nsis_arg(std::string_view arg) {
  // Quotes are added for an empty argument and for one with a space, tab or slash. For example, `a
  // b\` becomes `"a b\\"`.
  const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only right before a quote: there they are doubled and the quote escaped.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled only when a closing quote follows them.
  out.append(quote ? 2 * backslashes : backslashes, '\\');
  if (quote) out += '"';
  return out;
}

std::string escape_msi_arg(std::string_view arg) {
  // An empty argument becomes four quote characters, the doubled form used inside the quoted
  // LAUNCHAPPARGS value.
  if (arg.empty()) return "\"\"\"\"";
  // An argument with no space and no quote passes through unchanged.
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string out(arg);
  replace_all(out, "\"", "\"\"\"\"");
  const std::size_t eq = out.find('=');
  // A "-name=value" argument keeps its name outside the quotes: `-x=a b` becomes `-x=""a b""`.
  if (out.front() == '-' && eq != std::string::npos) {
    return out.substr(0, eq) + "=\"\"" + out.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + out + "\"\"";
}

InstallerCommand installer_command(PayloadKind kind, const fs::path& installer, const Updater& updater,
                                   const std::optional<std::string>& system_root) {
  std::vector<std::string> params;
  if (kind == PayloadKind::kMsi) {
    // The order is fixed: /i, the quoted installer path, the mode and /promptrestart, then the
    // configured installer arguments, then the two properties.
    params = {"/i", "\"" + path_utf8(installer) + "\"", std::string(msi_mode_arg(updater.install_mode)),
              "/promptrestart"};
    params.insert(params.end(), updater.installer_args.begin(), updater.installer_args.end());
    params.push_back("AUTOLAUNCHAPP=True");
    std::vector<std::string> escaped;
    for (const auto& a : updater.args) escaped.push_back(escape_msi_arg(a));
    // The app arguments are escaped one by one and joined into a single quoted property value.
    params.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
    // With a system root, msiexec is named by its full path under System32; without one, only its
    // name is given.
    std::string program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    return InstallerCommand{std::move(program), join(params)};
  }
  // The NSIS mode flag is added only when it is non-empty, and /R is added unless the UI is basic.
  // The app arguments follow /ARGS escaped, and the installer arguments come last, unescaped.
  if (auto mode = nsis_mode_arg(updater.install_mode); !mode.empty()) params.emplace_back(mode);
  params.push_back("/UPDATE");
  if (updater.install_mode != InstallMode::kBasicUi) params.push_back("/R");
  params.push_back("/ARGS");
  for (const auto& a : updater.args) params.push_back(escape_nsis_arg(a));
  params.insert(params.end(), updater.installer_args.begin(), updater.installer_args.end());
  return InstallerCommand{path_utf8(installer), join(params)};
}

// Codes not listed fall to the default text, which includes the number.
std::string shell_execute_failure(Os& os, std::intptr_t code) {
  switch (code) {
    case 0: return "the system is out of memory or resources";
    // These codes are worded by the OS's own system error text.
    case 2: case 3: case 5: case 8: case 11: return os.system_error_text(static_cast<std::uint32_t>(code));
    case 26: return "a sharing violation occurred";
    case 27: case 31: return "no application is associated with the installer";
    case 28: case 29: case 30: return "the DDE transaction failed";
    case 32: return "the specified DLL was not found";
    default: return "ShellExecuteW failed with code " + std::to_string(code);
  }
}

}  // namespace plink
