// There is no registry on Linux: every key is absent except the Windows version key, which is
// answered read-only from the running system. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "host/contracts/os.h"

namespace plink {

class PosixRegistry {
 public:
  OsResult<RegistryKey> open(RegistryRoot root, std::string_view path, std::uint32_t access);
  OsResult<RegistryKey> create(RegistryRoot root, std::string_view path, std::uint32_t access);
  OsResult<RegistryValue> query(RegistryKey key, std::string_view name);
  // Setting or deleting a value: denied on every open key.
  OsStatus write(RegistryKey key, std::string_view name);
  void close(RegistryKey key);

 private:
  std::mutex mutex_;
  // Open handles of the version key, each with the values read when it was opened.
  std::map<RegistryKey, std::map<std::string, std::string>> open_;
  RegistryKey next_ = 1;
};

}  // namespace plink
