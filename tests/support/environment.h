// Test helper: setting and removing variables of the process environment on both systems (UTF-8 names
// and values; on Windows through the wide calls, which the program's own lookup reads).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

#include <string>

namespace plink::testing {

#ifdef _WIN32
inline std::wstring wide_text(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}
inline void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide_text(name).c_str(), wide_text(value).c_str());
}
inline void unset_env(const std::string& name) { SetEnvironmentVariableW(wide_text(name).c_str(), nullptr); }
#else
inline void set_env(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
inline void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }
#endif

}  // namespace plink::testing
