/*
 * Provides UTF-8 and UTF-16 conversion for the wide Windows functions, readable text for Win32
 * error codes, and the hand-over text that the single-instance guard sends and splits again on
 * "|".
 */
#include <windows.h>

#include "host/backends/win32/win32_os.h"

namespace plink {

std::wstring widen(std::string_view text) {
  // Empty input returns early because a zero-length input is an error for these conversion calls.
  if (text.empty()) return {};
  // The size is measured first with a null buffer, then the text is converted into a string of
  // exactly that size. No terminator is counted because an explicit length is passed.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::string win32_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && iswspace(text.back())) text.pop_back();
  // System messages end with a line break, which is trimmed above. An empty result or a failed
  // FormatMessageW gives, for example, "Unknown error 42".
  if (text.empty()) return "Unknown error " + std::to_string(code);
  return narrow(text);
}

OsError win32_error(unsigned long code) {
  return OsError{hresult::from_win32(static_cast<std::uint32_t>(code)), win32_message(code)};
}

std::string handover_text(std::string_view cwd, const std::vector<std::string>& args) {
  // Example: cwd "C:\w" with arguments {"a", "b"} gives "C:\w|a|b"; with no arguments it is the
  // folder alone.
  std::string text(cwd);
  for (const std::string& arg : args) {
    text += '|';
    text += arg;
  }
  return text;
}

}  // namespace plink
