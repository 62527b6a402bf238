/*
 * An in-memory Os for tests. Registry calls and several other calls are logged as text lines in
 * calls_. Registry data lives in a case-folded root, key and value map; the other Os answers come
 * from values set beforehand. Most methods take mutex_, and the private record and fault helpers
 * assume the caller already holds it. Registry calls pass through fault, which logs the call, then
 * consults the test's fault callback and the per-root write denial before any map changes;
 * exit_process throws FakeProcessExit.
 */
#include "host/platform/fake/fake_os.h"

#include <algorithm>
#include <cctype>

namespace plink {
namespace {

// Keys and value names are stored lower-cased so lookups ignore ASCII case.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// An access mask that asks to set values or create subkeys counts as a write.
bool writes(std::uint32_t access) {
  return (access & (registry_access::kSetValue | registry_access::kCreateSubKey)) != 0;
}

OsError access_denied() { return OsError{hresult::kAccessDenied, "Access is denied."}; }
OsError not_found() { return OsError{hresult::kFileNotFound, "The system cannot find the file specified."}; }

}  // namespace

std::string to_string(RegistryRoot root) { return root == RegistryRoot::kLocalMachine ? "HKLM" : "HKCU"; }

// Icon size metrics start at 32; every other metric reads as 0 until set.
FakeOs::FakeOs() : temp_dir_(std::filesystem::temp_directory_path()) {
  metrics_[SystemMetric::kIconWidth] = 32;
  metrics_[SystemMetric::kIconHeight] = 32;
}

std::vector<std::string> FakeOs::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeOs::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

// The caller must hold mutex_.
void FakeOs::record(std::string call) { calls_.push_back(std::move(call)); }

void FakeOs::put_registry_value(RegistryRoot root, std::string_view path, std::string_view name, RegistryValue value) {
  std::lock_guard lock(mutex_);
  // Creates the root and key entries on the way, so the key exists afterwards.
  registry_[root][lower(path)][lower(name)] = std::move(value);
}

void FakeOs::put_registry_string(RegistryRoot root, std::string_view path, std::string_view name,
                                 std::string_view text) {
  put_registry_value(root, path, name, registry_string_value(text));
}

void FakeOs::put_registry_key(RegistryRoot root, std::string_view path) {
  std::lock_guard lock(mutex_);
  // Creates an empty key, or leaves an existing key and its values unchanged.
  registry_[root][lower(path)];
}

std::optional<RegistryValue> FakeOs::registry_value(RegistryRoot root, std::string_view path,
                                                    std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto r = registry_.find(root);
  if (r == registry_.end()) return std::nullopt;
  auto k = r->second.find(lower(path));
  if (k == r->second.end()) return std::nullopt;
  auto v = k->second.find(lower(name));
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

bool FakeOs::registry_key_exists(RegistryRoot root, std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto r = registry_.find(root);
  return r != registry_.end() && r->second.count(lower(path)) != 0;
}

void FakeOs::deny_registry_writes(RegistryRoot root) {
  std::lock_guard lock(mutex_);
  denied_[root] = true;
}

void FakeOs::set_registry_fault(RegistryFault fault) {
  std::lock_guard lock(mutex_);
  fault_ = std::move(fault);
}

std::size_t FakeOs::open_registry_keys() const {
  std::lock_guard lock(mutex_);
  return open_keys_.size();
}

std::optional<OsError> FakeOs::fault(const RegistryCall& call) {
  // Logged as operation, root text, path and, for value calls, the name. Value calls log the
  // handle's lower-cased path; open and create log the path as passed.
  std::string line = call.operation + " " + to_string(call.root) + " " + call.path;
  if (!call.name.empty()) line += " " + call.name;
  record(std::move(line));
  if (fault_) {
    // The test's callback runs under mutex_, so it must not call back into this object; its error
    // takes precedence over write denial.
    if (auto e = fault_(call)) return e;
  }
  // Set and delete always count as writes, open and create only when their mask asks to write, and
  // query never does.
  bool write = call.operation == "set" || call.operation == "delete" ||
               ((call.operation == "create" || call.operation == "open") && writes(call.access));
  // denied_ reads false for roots that were never denied.
  if (write && denied_[call.root]) return access_denied();
  return std::nullopt;
}

OsResult<RegistryKey> FakeOs::open_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) {
  std::lock_guard lock(mutex_);
  if (auto e = fault({"open", root, std::string(path), "", access})) return *e;
  auto& keys = registry_[root];
  // A key that was never put or created fails as not found, after the call has been logged and
  // checked for faults.
  if (keys.find(lower(path)) == keys.end()) return not_found();
  // Handles count up from 1 and are not handed out twice by one fake.
  RegistryKey key = next_key_++;
  open_keys_[key] = OpenKey{root, lower(path), access};
  return key;
}

OsResult<RegistryKey> FakeOs::create_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) {
  std::lock_guard lock(mutex_);
  if (auto e = fault({"create", root, std::string(path), "", access})) return *e;
  // Creating an existing key just opens it.
  registry_[root][lower(path)];
  RegistryKey key = next_key_++;
  open_keys_[key] = OpenKey{root, lower(path), access};
  return key;
}

OsResult<RegistryValue> FakeOs::query_registry_value(RegistryKey key, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto k = open_keys_.find(key);
  // Unknown or closed handles fail before the call is logged or checked for faults.
  if (k == open_keys_.end()) return OsError{hresult::from_win32(6), "The handle is invalid."};
  if (auto e = fault({"query", k->second.root, k->second.path, std::string(name), 0})) return *e;
  auto& values = registry_[k->second.root][k->second.path];
  auto v = values.find(lower(name));
  if (v == values.end()) return not_found();
  return v->second;
}

OsStatus FakeOs::set_registry_value(RegistryKey key, std::string_view name, const RegistryValue& value) {
  std::lock_guard lock(mutex_);
  auto k = open_keys_.find(key);
  if (k == open_keys_.end()) return OsError{hresult::from_win32(6), "The handle is invalid."};
  if (auto e = fault({"set", k->second.root, k->second.path, std::string(name), 0})) return *e;
  // A key opened without write access refuses writes even on a root that is not denied.
  if (!writes(k->second.access)) return access_denied();
  registry_[k->second.root][k->second.path][lower(name)] = value;
  return {};
}

OsStatus FakeOs::delete_registry_value(RegistryKey key, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto k = open_keys_.find(key);
  if (k == open_keys_.end()) return OsError{hresult::from_win32(6), "The handle is invalid."};
  if (auto e = fault({"delete", k->second.root, k->second.path, std::string(name), 0})) return *e;
  if (!writes(k->second.access)) return access_denied();
  auto& values = registry_[k->second.root][k->second.path];
  // Deleting a name that does not exist fails as not found.
  if (values.erase(lower(name)) == 0) return not_found();
  return {};
}

void FakeOs::close_registry_key(RegistryKey key) {
  std::lock_guard lock(mutex_);
  // Closing an unknown handle does nothing; each real close lowers the count open_registry_keys
  // reports.
  open_keys_.erase(key);
}

void FakeOs::set_known_folder(KnownFolder folder, std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  // An empty optional removes the folder, so known_folder then fails for it.
  if (path) {
    folders_[folder] = *path;
  } else {
    folders_.erase(folder);
  }
}

void FakeOs::set_system_config_folders(std::vector<std::filesystem::path> folders) {
  std::lock_guard lock(mutex_);
  system_config_folders_ = std::move(folders);
}

void FakeOs::set_temp_dir(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  temp_dir_ = std::move(path);
}

void FakeOs::set_executable_path(Result<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  executable_ = std::move(path);
}

void FakeOs::set_command_line(std::vector<std::string> args) {
  std::lock_guard lock(mutex_);
  command_line_ = std::move(args);
}

void FakeOs::set_open_external_result(Status result) {
  std::lock_guard lock(mutex_);
  open_external_result_ = std::move(result);
}

std::vector<std::string> FakeOs::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void FakeOs::set_shell_execute_result(std::intptr_t code) {
  std::lock_guard lock(mutex_);
  shell_execute_result_ = code;
}

std::vector<FakeOs::Execution> FakeOs::executions() const {
  std::lock_guard lock(mutex_);
  return executions_;
}

void FakeOs::set_system_metric(SystemMetric metric, int value) {
  std::lock_guard lock(mutex_);
  metrics_[metric] = value;
}

void FakeOs::set_icon_resource(std::optional<IconImage> icon) {
  std::lock_guard lock(mutex_);
  icon_ = std::move(icon);
}

void FakeOs::set_instance_role(InstanceRole role) {
  std::lock_guard lock(mutex_);
  role_ = role;
}

const SecondInstanceHandler& FakeOs::second_instance_handler() const { return handler_; }

Result<std::filesystem::path> FakeOs::known_folder(KnownFolder folder) {
  std::lock_guard lock(mutex_);
  // Any folder other than local app data is logged as roaming.
  record(folder == KnownFolder::kLocalAppData ? "known_folder local" : "known_folder roaming");
  auto it = folders_.find(folder);
  // An unset folder fails with this error text.
  if (it == folders_.end()) return Error{"Element not found."};
  return it->second;
}

std::vector<std::filesystem::path> FakeOs::system_config_folders() {
  std::lock_guard lock(mutex_);
  record("system_config_folders");
  return system_config_folders_;
}

std::filesystem::path FakeOs::temp_dir() {
  std::lock_guard lock(mutex_);
  return temp_dir_;
}

Result<std::filesystem::path> FakeOs::executable_path() {
  std::lock_guard lock(mutex_);
  return executable_;
}

std::vector<std::string> FakeOs::command_line() {
  std::lock_guard lock(mutex_);
  return command_line_;
}

Status FakeOs::open_external(std::string_view url) {
  std::lock_guard lock(mutex_);
  record("open_external " + std::string(url));
  opened_.emplace_back(url);
  // The URL is kept even when the configured result is a failure.
  return open_external_result_;
}

std::intptr_t FakeOs::shell_execute(std::string_view program, std::string_view parameters) {
  std::lock_guard lock(mutex_);
  record("shell_execute " + std::string(program) + " " + std::string(parameters));
  executions_.push_back({std::string(program), std::string(parameters)});
  // Returns the configured code, which is 42 until set.
  return shell_execute_result_;
}

void FakeOs::set_starts_installers(bool starts) {
  std::lock_guard lock(mutex_);
  starts_installers_ = starts;
}

bool FakeOs::starts_installers() {
  std::lock_guard lock(mutex_);
  return starts_installers_;
}

// Needs no lock since the text depends only on the code; e.g. 5 gives "system error 5".
std::string FakeOs::system_error_text(std::uint32_t code) { return "system error " + std::to_string(code); }

int FakeOs::system_metric(SystemMetric metric) {
  std::lock_guard lock(mutex_);
  // operator[] makes an unset metric read 0 and adds it to the map.
  return metrics_[metric];
}

std::optional<IconImage> FakeOs::load_icon_resource(int width, int height) {
  std::lock_guard lock(mutex_);
  record("load_icon_resource " + std::to_string(width) + "x" + std::to_string(height));
  return icon_;
}

InstanceRole FakeOs::acquire_single_instance(std::string_view identifier, SecondInstanceHandler handler) {
  std::lock_guard lock(mutex_);
  record("acquire_single_instance " + std::string(identifier));
  // Kept so tests can fetch it through second_instance_handler.
  handler_ = std::move(handler);
  return role_;
}

void FakeOs::exit_process(int code) {
  {
    std::lock_guard lock(mutex_);
    record("exit_process " + std::to_string(code));
  }
  // Throws rather than ending the process, so a test can catch FakeProcessExit and read the code;
  // the lock scope closes before the throw.
  throw FakeProcessExit{code};
}

}  // namespace plink
