/*
 * Downloads, verifies and starts an update. install_update checks for an update, streams the
 * payload with progress events under a size cap, and verifies its minisign signature against the
 * updater's public key. It then calls run_update_installer, which detects the payload kind, writes
 * or extracts it into a new temporary folder, builds the installer command, runs the shell's
 * pre-exit cleanup and hands the command to the OS. A started installer keeps the folder and the
 * process is told to exit; on every other path FolderCleanup removes the folder. install_update
 * has no success return: each of its paths answers an Error.
 */
#include "host/services/update_install.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "host/config/command_bridge.h"
#include "host/contracts/app.h"
#include "host/contracts/file_io.h"
#include "host/lib/minisign/minisign.h"
#include "host/services/update_archive.h"

namespace plink {
namespace {

namespace fs = std::filesystem;

// The configuration sets no limit; an hour covers a large installer on a slow line.
constexpr std::chrono::minutes kDownloadTimeLimit{60};

// Texts read "<what> <path>: <message> (os error <code>)".
Error io_error(std::string_view what, const fs::path& path, const FileError& e) {
  return Error{std::string(what) + " " + path_utf8(path) + ": " + e.message + " (os error " + std::to_string(e.code) +
               ")"};
}

Error io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return io_error(what, path, FileError{ec.value(), ec.message()});
}

// sizeof counts the terminating NUL, so subtracting 2 limits picks to indices 0 to 61, the 62
// letters and digits.
std::string random_suffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string out;
  for (int i = 0; i < 8; ++i) out += kAlphabet[pick(rd)];
  return out;
}

// A new folder of our own: an existing name is never reused.
Result<fs::path> make_updater_folder(const fs::path& temp, const std::string& product, const std::string& version) {
  std::error_code ec;
  // create_directory answers false with no error when the name exists, which moves on to a fresh
  // suffix. Any real error stops at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path folder = temp / (product + "-" + version + "-updater-" + random_suffix());
    if (fs::create_directory(folder, ec)) return folder;
    if (ec) return io_error("failed to create the updater folder", folder, ec);
  }
  // Reached only when all 16 random names already existed.
  return Error{"failed to create the updater folder in " + path_utf8(temp) + ": every name tried exists"};
}

Status write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto opened = open_file(path, FileMode::kCreateNew);
  if (!opened) return io_error("failed to create", path, opened.failure());
  // The handle is released so that this function closes the file exactly once and can check that
  // close.
  std::FILE* f = opened->release();
  // An empty payload skips fwrite and yields an empty file.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // errno is taken right after the write, before fclose can change it. A close failure replaces it
  // only when the write had succeeded, so the first cause is the one reported.
  int write_errno = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    write_errno = errno;
  }
  if (!ok) return io_error("failed to write", path, std::error_code(write_errno, std::generic_category()));
  return {};
}

// The path to start and the kind that chooses between the msiexec command and the direct one.
struct Installer {
  fs::path path;
  PayloadKind kind;
};

// The first .exe or .msi entry in the folder's own listing order that is a regular file of the folder itself:
// a link, a folder or a path that resolves elsewhere is never started.
Result<Installer> find_installer(const fs::path& folder) {
  std::error_code ec;
  // The folder's canonical form is the reference each candidate's resolved parent must equal.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return io_error("failed to resolve", folder, ec);
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const bool exe = p.extension() == ".exe";
    if (!exe && p.extension() != ".msi") continue;
    std::error_code type_ec;
    // symlink_status does not follow links, so a link named like an installer is not regular and
    // is skipped. An error reading its type also skips it.
    if (it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    const fs::path resolved = fs::canonical(p, type_ec);
    if (type_ec || resolved.parent_path() != root) continue;
    return Installer{p, exe ? PayloadKind::kNsis : PayloadKind::kMsi};
  }
  // A listing error ends the loop and is reported only after it, in place of the "not found" text.
  if (ec) return io_error("failed to list", folder, ec);
  return Error{"binary for the current target not found in the archive"};
}

std::string failure_text(std::string_view cause) { return "下载或安装更新失败: " + std::string(cause); }

// ShellExecute's SE_ERR_NOASSOC, the answer of a system that starts no installer.
constexpr std::intptr_t kNoAssociation = 31;

// Removes the updater folder unless the installer was started, which goes on using it.
class FolderCleanup {
 public:
  explicit FolderCleanup(fs::path folder) : folder_(std::move(folder)) {}
  FolderCleanup(const FolderCleanup&) = delete;
  FolderCleanup& operator=(const FolderCleanup&) = delete;
  // An empty path means keep() was called; removal errors are ignored.
  ~FolderCleanup() {
    if (folder_.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Clearing the path disarms the destructor.
  void keep() { folder_.clear(); }

 private:
  fs::path folder_;
};

// Writes the installer, or extracts the archive, into the folder and answers the one to start.
Result<Installer> prepare_installer(const AvailableUpdate& update, std::span<const std::uint8_t> payload,
                                    PayloadKind kind, const fs::path& folder) {
  // A ZIP is extracted and then searched; any other payload is written under a fixed name. For
  // example, product "App", version "1.2.0" and an MSI payload give "App-1.2.0-installer.msi".
  if (kind == PayloadKind::kZip) {
    if (auto extracted = extract_zip_archive(payload, folder); !extracted) return extracted.failure();
    return find_installer(folder);
  }
  const char* extension = kind == PayloadKind::kMsi ? ".msi" : ".exe";
  Installer installer{folder / (update.updater.product_name + "-" + update.version + "-installer" + extension), kind};
  if (auto written = write_file(installer.path, payload); !written) return written.failure();
  return installer;
}

}  // namespace

// Parses Content-Length strictly. Any byte outside visible ASCII (including a space) rejects the
// value; a single leading '+' is allowed; only digits may follow. So "+42" gives 42, while "4 2"
// and "+" give none.
std::optional<std::uint64_t> announced_size(std::optional<std::string_view> content_length) {
  if (!content_length) return std::nullopt;
  std::string_view v = *content_length;
  for (unsigned char c : v) {
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  }
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects n when n*10+digit would exceed UINT64_MAX, tested by division so that the test
    // itself cannot overflow.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// The standard reason phrase for each listed status, used in the download failure text.
std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue"; case 101: return "Switching Protocols"; case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK"; case 201: return "Created"; case 202: return "Accepted";
    case 203: return "Non-Authoritative Information"; case 204: return "No Content"; case 205: return "Reset Content";
    case 206: return "Partial Content"; case 207: return "Multi-Status"; case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices"; case 301: return "Moved Permanently"; case 302: return "Found";
    case 303: return "See Other"; case 304: return "Not Modified"; case 305: return "Use Proxy";
    case 307: return "Temporary Redirect"; case 308: return "Permanent Redirect";
    case 400: return "Bad Request"; case 401: return "Unauthorized"; case 402: return "Payment Required";
    case 403: return "Forbidden"; case 404: return "Not Found"; case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable"; case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout"; case 409: return "Conflict"; case 410: return "Gone";
    case 411: return "Length Required"; case 412: return "Precondition Failed"; case 413: return "Payload Too Large";
    case 414: return "URI Too Long"; case 415: return "Unsupported Media Type"; case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed"; case 418: return "I'm a teapot"; case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity"; case 423: return "Locked"; case 424: return "Failed Dependency";
    case 426: return "Upgrade Required"; case 428: return "Precondition Required"; case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large"; case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error"; case 501: return "Not Implemented"; case 502: return "Bad Gateway";
    case 503: return "Service Unavailable"; case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported"; case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage"; case 508: return "Loop Detected"; case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

Result<std::vector<std::uint8_t>> download_update(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                                  const FinishCallback& on_finish, const UpdateTrust& trust,
                                                  std::uint64_t max_size) {
  const Updater& updater = update.updater;
  auto client = update_server_client(updater, "application/octet-stream", kDownloadTimeLimit, trust);
  if (!client) return Error{client.failure().text()};

  std::optional<std::uint64_t> total;
  std::vector<std::uint8_t> payload;
  bool too_large = false;
  auto head = http::send_get(
      *client, update.download_url,
      [&](std::string_view piece) {
        // Written as a subtraction from the cap so the sum cannot overflow. payload.size() never
        // exceeds max_size, because every insert passes this test. Returning false stops the
        // transfer.
        if (piece.size() > max_size - payload.size()) {
          too_large = true;
          return false;
        }
        // Progress is reported before the bytes are appended, with total none when no valid length
        // was announced.
        on_chunk(piece.size(), total);
        payload.insert(payload.end(), piece.begin(), piece.end());
        return true;
      },
      [&](const http::ResponseHead& h) {
        // A status outside 200–299 stops the body from being taken; it is worded below from the
        // returned head.
        if (h.status < 200 || h.status > 299) return false;
        auto length = h.header("Content-Length");
        total = announced_size(length ? std::optional<std::string_view>(*length) : std::nullopt);
        if (total && *total > max_size) {
          too_large = true;
          return false;
        }
        // The whole payload in one block: growing it would hold the old block and the new one at once.
        payload.reserve(static_cast<std::size_t>(total.value_or(max_size)));
        return true;
      });
  // Checked before the head result, so a transfer stopped by the cap is reported by size whatever
  // send_get answers.
  if (too_large) {
    return Error{"the download is larger than " + std::to_string(max_size) + " bytes, the most an update may be: " +
                 std::generic_category().message(EFBIG)};
  }
  if (!head) return Error{head.failure().text()};
  if (head->status < 200 || head->status > 299) {
    return Error{"`Download request failed with status: " + std::to_string(head->status) + " " +
                 std::string(reason_phrase(head->status)) + "`"};
  }
  // Runs only after a complete download with a 2xx status.
  on_finish();
  return payload;
}

Status run_update_installer(App& app, const AvailableUpdate& update, std::span<const std::uint8_t> payload,
                            const http::EnvLookup& env) {
  auto kind = payload_kind(payload);
  if (!kind) return kind.failure();
  // Decided before anything is written and, above all, before the clean-up closes every window.
  if (!app.os.starts_installers()) return Error{shell_execute_failure(app.os, kNoAssociation)};
  const Updater& updater = update.updater;
  auto folder = make_updater_folder(app.os.temp_dir(), updater.product_name, update.version);
  if (!folder) return folder.failure();
  // Armed right after the folder exists, so each later early return removes it.
  FolderCleanup cleanup(*folder);
  auto installer = prepare_installer(update, payload, *kind, *folder);
  if (!installer) return installer.failure();
  // SYSTEMROOT comes from the environment lookup; without it, msiexec is named without a folder.
  InstallerCommand command = installer_command(installer->kind, installer->path, updater, env("SYSTEMROOT"));
  // The cleanup runs before the launch and is not undone when the launch then fails.
  app.shell.run_pre_exit_cleanup();
  std::intptr_t code = app.os.shell_execute(command.program, command.parameters);
  // ShellExecute returns a value above 32 on success. The folder is then kept because the
  // installer goes on using it.
  if (code > 32) {
    cleanup.keep();
    app.os.exit_process(0);
  }
  // A code of 32 or below is turned into text, and the folder is removed when cleanup goes out of
  // scope.
  return Error{shell_execute_failure(app.os, code)};
}

Result<nlohmann::ordered_json> install_update(App& app, const UpdateTrust& trust, const http::EnvLookup& env) {
  auto updater = build_updater(app);
  if (!updater) return Error{"更新器初始化失败: " + updater.error()};
  auto checked = check_for_update(*updater, trust);
  if (!checked) return Error{"检查更新失败: " + checked.error()};
  if (!*checked) return Error{"当前已是最新版本"};
  const AvailableUpdate& update = **checked;
  auto payload = download_update(
      update,
      [&app](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        // Each event carries the piece's size and the announced total, or null when none was
        // announced.
        nlohmann::json progress{{"chunk", chunk}, {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}};
        emit_event(app, "update-progress", progress);
      },
      [&app] { emit_event(app, "update-downloaded", nullptr); }, trust);
  if (!payload) return Error{failure_text(payload.error())};
  // The signature is checked over the whole payload before anything is written to disk.
  if (auto verified = minisign::verify_update_signature(*payload, update.signature, update.updater.pubkey,
                                                        update.version);
      !verified) {
    return Error{failure_text(verified.error())};
  }
  auto started = run_update_installer(app, update, *payload, env);
  // A return from run_update_installer means the process did not exit, so even a success status is
  // answered as an error.
  return Error{failure_text(started.ok() ? "the installer did not start" : started.error())};
}

// The command runs with the default trust and environment lookup.
Result<nlohmann::ordered_json> install_update_command(App& app, const CommandCall&) { return install_update(app); }

}  // namespace plink
