// Update installation: the install_update command, the download with progress events, and the installer start.
// Everything here runs on the task that runs install_update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/contracts/shell.h"
#include "host/lib/result.h"
#include "host/services/http_client.h"
#include "host/services/updater.h"

namespace plink {

struct App;
struct Os;

enum class PayloadKind { kZip, kNsis, kMsi };

// By the payload's first bytes; "invalid updater binary format" for anything else.
Result<PayloadKind> payload_kind(std::span<const std::uint8_t> payload);

// Quoting of one argument for the NSIS installer's command line, and for msiexec's LAUNCHAPPARGS.
std::string escape_nsis_arg(std::string_view arg);
std::string escape_msi_arg(std::string_view arg);

struct InstallerCommand {
  std::string program;
  std::string parameters;
};

// The program and parameters that start the installer (kind kNsis or kMsi); `system_root` is %SYSTEMROOT%.
InstallerCommand installer_command(PayloadKind kind, const std::filesystem::path& installer, const Updater& updater,
                                   const std::optional<std::string>& system_root);

// The failure text for a ShellExecuteW result of 32 or less.
std::string shell_execute_failure(Os& os, std::intptr_t code);

// Content-Length as the announced size: visible ASCII, an unsigned 64-bit decimal, one leading "+" allowed.
std::optional<std::uint64_t> announced_size(std::optional<std::string_view> content_length);

// The standard reason phrase of a status, or "<unknown status code>".
std::string_view reason_phrase(std::uint16_t status);

using ChunkCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

// The most a payload may hold: far above any installer, and what the memory must hold until verified.
inline constexpr std::uint64_t kMaxPayloadSize = std::uint64_t{512} << 20;

// The whole payload in memory; the callbacks run on the calling thread, per piece and once at the end.
// A body, or an announced length, beyond `max_size` fails at once.
Result<std::vector<std::uint8_t>> download_update(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                                  const FinishCallback& on_finish, const UpdateTrust& trust = {},
                                                  std::uint64_t max_size = kMaxPayloadSize);

// Writes the installer into a new temporary folder, runs the shell's pre-exit clean-up and starts it. When it
// started, the process ends with exit code 0 and this does not return.
Status run_update_installer(App& app, const AvailableUpdate& update, std::span<const std::uint8_t> payload,
                            const http::EnvLookup& env = http::process_env);

// The command: check, download, verify, install. Answers only with a failure text; success ends the process.
Result<nlohmann::ordered_json> install_update(App& app, const UpdateTrust& trust = {},
                                      const http::EnvLookup& env = http::process_env);
Result<nlohmann::ordered_json> install_update_command(App& app, const CommandCall& call);

}  // namespace plink
