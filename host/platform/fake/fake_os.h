// A recording os for unit tests: an in-memory registry with switchable failures, folders, opener and guard.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/os.h"

namespace plink {

// Thrown by FakeOs::exit_process so that tests can observe the code.
struct FakeProcessExit {
  int code = 0;
};

class FakeOs : public Os {
 public:
  // A registry call about to run: the operation ("open", "create", "query", "set", "delete"), root, key path,
  // value name (empty for key operations) and the access mask asked for (0 for value operations).
  struct RegistryCall {
    std::string operation;
    RegistryRoot root;
    std::string path;
    std::string name;
    std::uint32_t access = 0;
  };
  using RegistryFault = std::function<std::optional<OsError>(const RegistryCall& call)>;

  FakeOs();

  // Every call in order, e.g. "set HKCU SOFTWARE\...\Run vimbalaPlink".
  std::vector<std::string> calls() const;
  void clear_calls();

  // Registry contents: keys are case-insensitive as on Windows.
  void put_registry_value(RegistryRoot root, std::string_view path, std::string_view name, RegistryValue value);
  void put_registry_string(RegistryRoot root, std::string_view path, std::string_view name, std::string_view text);
  void put_registry_key(RegistryRoot root, std::string_view path);
  std::optional<RegistryValue> registry_value(RegistryRoot root, std::string_view path, std::string_view name) const;
  bool registry_key_exists(RegistryRoot root, std::string_view path) const;
  // Writes (create with write access, open for writing, set, delete) under the root fail with access denied.
  void deny_registry_writes(RegistryRoot root);
  // Any other failure: answered for the calls the fault picks.
  void set_registry_fault(RegistryFault fault);
  std::size_t open_registry_keys() const;

  void set_known_folder(KnownFolder folder, std::optional<std::filesystem::path> path);
  void set_system_config_folders(std::vector<std::filesystem::path> folders);
  void set_temp_dir(std::filesystem::path path);
  void set_executable_path(Result<std::filesystem::path> path);
  void set_command_line(std::vector<std::string> args);
  void set_open_external_result(Status result);
  std::vector<std::string> opened_urls() const;
  struct Execution {
    std::string program;
    std::string parameters;
  };
  void set_shell_execute_result(std::intptr_t code);
  void set_starts_installers(bool starts);
  std::vector<Execution> executions() const;
  void set_system_metric(SystemMetric metric, int value);
  void set_icon_resource(std::optional<IconImage> icon);
  void set_instance_role(InstanceRole role);
  const SecondInstanceHandler& second_instance_handler() const;

  OsResult<RegistryKey> open_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) override;
  OsResult<RegistryKey> create_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) override;
  OsResult<RegistryValue> query_registry_value(RegistryKey key, std::string_view name) override;
  OsStatus set_registry_value(RegistryKey key, std::string_view name, const RegistryValue& value) override;
  OsStatus delete_registry_value(RegistryKey key, std::string_view name) override;
  void close_registry_key(RegistryKey key) override;
  Result<std::filesystem::path> known_folder(KnownFolder folder) override;
  std::vector<std::filesystem::path> system_config_folders() override;
  std::filesystem::path temp_dir() override;
  Result<std::filesystem::path> executable_path() override;
  std::vector<std::string> command_line() override;
  Status open_external(std::string_view url) override;
  std::intptr_t shell_execute(std::string_view program, std::string_view parameters) override;
  bool starts_installers() override;
  std::string system_error_text(std::uint32_t code) override;
  int system_metric(SystemMetric metric) override;
  std::optional<IconImage> load_icon_resource(int width, int height) override;
  InstanceRole acquire_single_instance(std::string_view identifier, SecondInstanceHandler handler) override;
  [[noreturn]] void exit_process(int code) override;

 private:
  struct OpenKey {
    RegistryRoot root;
    std::string path;  // lower case
    std::uint32_t access;
  };
  std::optional<OsError> fault(const RegistryCall& call);
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  // root -> lower-case key path -> lower-case value name -> value
  std::map<RegistryRoot, std::map<std::string, std::map<std::string, RegistryValue>>> registry_;
  std::map<RegistryRoot, bool> denied_;
  RegistryFault fault_;
  std::map<RegistryKey, OpenKey> open_keys_;
  RegistryKey next_key_ = 1;
  std::map<KnownFolder, std::filesystem::path> folders_;
  std::vector<std::filesystem::path> system_config_folders_;
  std::filesystem::path temp_dir_;
  Result<std::filesystem::path> executable_{std::filesystem::path("/opt/vimbalaPlink/vimbalaplink")};
  std::vector<std::string> command_line_{"vimbalaplink"};
  Status open_external_result_;
  std::vector<std::string> opened_;
  std::intptr_t shell_execute_result_ = 42;
  bool starts_installers_ = true;
  std::vector<Execution> executions_;
  std::map<SystemMetric, int> metrics_;
  std::optional<IconImage> icon_;
  InstanceRole role_ = InstanceRole::kFirst;
  SecondInstanceHandler handler_;
};

std::string to_string(RegistryRoot root);

}  // namespace plink
