/*
 * Implements the Os interface on Windows over the registry, shell and known-folder APIs, and
 * make_win32_os hands out one instance. Registry keys never leave this class as HKEYs: remember
 * stores each opened key in keys_ under a RegistryKey number taken from a counter, lookup maps a
 * number back, and close_registry_key erases the entry and closes the key, all under mutex_. Value
 * operations on a number that was never issued or was already closed fail with
 * ERROR_INVALID_HANDLE without calling the registry. Icon loading and single-instance acquisition
 * are forwarded to the free functions declared above.
 */
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <map>
#include <mutex>

#include "host/platform/win32/win32_os.h"

namespace plink {

// Parts implemented in the other files of this folder.
std::optional<IconImage> load_icon_resource_win32(int width, int height);
InstanceRole acquire_single_instance_win32(std::string_view identifier, SecondInstanceHandler handler);

namespace {

// Any root other than kLocalMachine, kCurrentUser included, maps to HKEY_CURRENT_USER.
HKEY root_key(RegistryRoot root) { return root == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

class Win32Os final : public Os {
 public:
  OsResult<RegistryKey> open_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) override {
    HKEY key = nullptr;
    // access goes through unchanged as the access mask, and any status other than success becomes
    // the returned failure carrying that Win32 code.
    LONG rc = RegOpenKeyExW(root_key(root), widen(path).c_str(), 0, access, &key);
    if (rc != ERROR_SUCCESS) return win32_error(static_cast<unsigned long>(rc));
    return remember(key);
  }

  OsResult<RegistryKey> create_registry_key(RegistryRoot root, std::string_view path, std::uint32_t access) override {
    HKEY key = nullptr;
    // Opens the key when it exists and otherwise creates it. The disposition output is not
    // requested, so callers cannot tell which of the two happened.
    LONG rc = RegCreateKeyExW(root_key(root), widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                              nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return win32_error(static_cast<unsigned long>(rc));
    return remember(key);
  }

  OsResult<RegistryValue> query_registry_value(RegistryKey handle, std::string_view name) override {
    HKEY key = lookup(handle);
    if (!key) return win32_error(ERROR_INVALID_HANDLE);
    std::wstring wname = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    // This first call passes a null buffer, so it only reports the value's type and its byte size.
    LONG rc = RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return win32_error(static_cast<unsigned long>(rc));
    RegistryValue value{type, std::vector<std::uint8_t>(size)};
    // The second call fills a buffer of exactly that size. If the value grew between the two
    // calls, this call fails and there is no retry.
    rc = RegQueryValueExW(key, wname.c_str(), nullptr, &type, value.data.data(), &size);
    if (rc != ERROR_SUCCESS) return win32_error(static_cast<unsigned long>(rc));
    // size now holds the bytes actually written, which can be fewer than the first size if the
    // value shrank in between.
    value.data.resize(size);
    return value;
  }

  OsStatus set_registry_value(RegistryKey handle, std::string_view name, const RegistryValue& value) override {
    HKEY key = lookup(handle);
    if (!key) return win32_error(ERROR_INVALID_HANDLE);
    // value.type and the raw bytes are written unchanged; no encoding or terminator is added here.
    LONG rc = RegSetValueExW(key, widen(name).c_str(), 0, value.type, value.data.data(),
                             static_cast<DWORD>(value.data.size()));
    if (rc != ERROR_SUCCESS) return win32_error(static_cast<unsigned long>(rc));
    return {};
  }

  OsStatus delete_registry_value(RegistryKey handle, std::string_view name) override {
    HKEY key = lookup(handle);
    if (!key) return win32_error(ERROR_INVALID_HANDLE);
    LONG rc = RegDeleteValueW(key, widen(name).c_str());
    if (rc != ERROR_SUCCESS) return win32_error(static_cast<unsigned long>(rc));
    return {};
  }

  void close_registry_key(RegistryKey handle) override {
    HKEY key = nullptr;
    {
      // The entry is removed under the lock, but the key is closed only after the lock is
      // released. An unknown or already-closed number returns without closing anything, so a
      // second close has no effect.
      std::lock_guard lock(mutex_);
      auto it = keys_.find(handle);
      if (it == keys_.end()) return;
      key = it->second;
      keys_.erase(it);
    }
    RegCloseKey(key);
  }

  Result<std::filesystem::path> known_folder(KnownFolder folder) override {
    PWSTR path = nullptr;
    const KNOWNFOLDERID& id = folder == KnownFolder::kLocalAppData ? FOLDERID_LocalAppData : FOLDERID_RoamingAppData;
    // kLocalAppData selects the local folder, and every other KnownFolder value yields the roaming
    // one.
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    if (FAILED(hr)) {
      // The returned buffer is freed on failure as well, and the HRESULT is passed to
      // win32_message as an unsigned code.
      if (path) CoTaskMemFree(path);
      return Error{win32_message(static_cast<unsigned long>(hr))};
    }
    std::filesystem::path out(path);
    CoTaskMemFree(path);
    return out;
  }

  // Returns an empty list, so callers that search system folders find nothing on Windows.
  std::vector<std::filesystem::path> system_config_folders() override { return {}; }

  std::filesystem::path temp_dir() override {
    wchar_t buffer[MAX_PATH + 2];
    // n is the copied length without the terminating null, so the wstring holds exactly the path.
    // A zero return gives an empty path.
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    return std::filesystem::path(std::wstring(buffer, n));
  }

  Result<std::filesystem::path> executable_path() override {
    std::wstring buffer(MAX_PATH, L'\0');
    // The buffer doubles until the name fits, because a return equal to the buffer size means the
    // name was truncated. Example: with 260 slots, a 300-character path returns 260, the buffer
    // grows to 520, and the next call returns 300, which is accepted.
    for (;;) {
      DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return Error{win32_message(GetLastError())};
      if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n));
      buffer.resize(buffer.size() * 2);
    }
  }

  std::vector<std::string> command_line() override {
    int argc = 0;
    // The process's own command line is split by the shell's quoting rules and each argument is
    // narrowed. If splitting fails, the list is empty.
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 0; argv && i < argc; ++i) args.push_back(narrow(argv[i]));
    if (argv) LocalFree(argv);
    return args;
  }

  Status open_external(std::string_view url) override {
    std::wstring wurl = widen(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC finishes the launch before the call returns, and NO_UI suppresses error dialogs, so
    // a failure comes back only as the GetLastError text.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = wurl.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return Error{win32_message(GetLastError())};
    return {};
  }

  std::intptr_t shell_execute(std::string_view program, std::string_view parameters) override {
    // ShellExecuteW's HINSTANCE is returned as an integer. By that API's convention, values above
    // 32 mean success and smaller ones are error codes for the caller to interpret.
    HINSTANCE rc = ShellExecuteW(nullptr, L"open", widen(program).c_str(), widen(parameters).c_str(), nullptr, SW_SHOW);
    return reinterpret_cast<std::intptr_t>(rc);
  }

  bool starts_installers() override { return true; }

  std::string system_error_text(std::uint32_t code) override { return win32_message(code); }

  int system_metric(SystemMetric metric) override {
    return GetSystemMetrics(metric == SystemMetric::kIconWidth ? SM_CXICON : SM_CYICON);
  }

  std::optional<IconImage> load_icon_resource(int width, int height) override {
    return load_icon_resource_win32(width, height);
  }

  InstanceRole acquire_single_instance(std::string_view identifier, SecondInstanceHandler handler) override {
    return acquire_single_instance_win32(identifier, std::move(handler));
  }

  void exit_process(int code) override { ExitProcess(static_cast<UINT>(code)); }

 private:
  // Numbers start at 1 and only increase, so a closed key's number is not handed out again.
  RegistryKey remember(HKEY key) {
    std::lock_guard lock(mutex_);
    RegistryKey handle = next_++;
    keys_[handle] = key;
    return handle;
  }
  HKEY lookup(RegistryKey handle) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(handle);
    return it == keys_.end() ? nullptr : it->second;
  }

  std::mutex mutex_;
  std::map<RegistryKey, HKEY> keys_;
  RegistryKey next_ = 1;
};

}  // namespace

// Each call builds a separate instance with its own key table and counter.
std::unique_ptr<Os> make_win32_os() { return std::make_unique<Win32Os>(); }

}  // namespace plink
