/*
 * Implements the file contract on Windows. open_file picks access, creation and sharing in
 * CreateFileW, then turns the handle into a CRT descriptor and a stdio stream. Size, sync and seek
 * reach back from the stream to its handle, and failures become FileErrors carrying a Win32 code
 * and its win32_message text. append_whole writes through a bare append-only handle and reopens
 * the file for writing only to cut back a failed append.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "host/backends/win32/win32_os.h"
#include "host/contracts/file_io.h"

namespace plink {
namespace {

FileError win32_file_error(DWORD code) { return FileError{static_cast<int>(code), win32_message(code)}; }

}  // namespace

Result<File, FileError> open_file(const std::filesystem::path& path, FileMode mode) {
  DWORD access = GENERIC_WRITE;
  // These defaults serve kReplace, which creates the file or truncates an existing one.
  DWORD disposition = CREATE_ALWAYS;
  int flags = _O_BINARY | _O_WRONLY;
  const wchar_t* stream_mode = L"wb";
  switch (mode) {
    case FileMode::kRead:
    case FileMode::kReadRegular:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      flags = _O_BINARY | _O_RDONLY;
      stream_mode = L"rb";
      break;
    case FileMode::kAppend:
      // Append-only access: the system puts every write at the end, also against other writers.
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      flags |= _O_APPEND;
      stream_mode = L"ab";
      break;
    case FileMode::kCreateNew:
      disposition = CREATE_NEW;
      break;
    case FileMode::kReplace:
      break;
  }
  // Other handles may read, write, delete or rename the file while it is open.
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32_file_error(GetLastError());
  // A pipe or a device opened by its name is no file to read to its end.
  if (mode == FileMode::kReadRegular && GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return FileError{ERROR_BAD_FILE_TYPE, "not a regular file"};
  }
  // On success the descriptor owns the handle; on failure the handle is still this function's to
  // close.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    return win32_file_error(ERROR_TOO_MANY_OPEN_FILES);
  }
  std::FILE* file = _wfdopen(fd, stream_mode);
  if (!file) {
    // Closing the descriptor from here on also closes the handle.
    _close(fd);
    return win32_file_error(ERROR_TOO_MANY_OPEN_FILES);
  }
  return File(file);
}

Result<std::uint64_t, FileError> file_size(std::FILE* file) {
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  LARGE_INTEGER size{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileSizeEx(handle, &size)) return win32_file_error(GetLastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<void, FileError> seek_file(std::FILE* file, std::uint64_t offset) {
  // Offsets above INT64_MAX would turn negative as __int64, so they are refused.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return win32_file_error(ERROR_NEGATIVE_SEEK);
  if (_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) return win32_file_error(ERROR_SEEK);
  return {};
}

Result<void, FileError> sync_file(std::FILE* file) {
  if (std::fflush(file) != 0) return win32_file_error(ERROR_WRITE_FAULT);
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  // With the CRT buffer handed over by fflush, FlushFileBuffers then writes it to disk.
  if (handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle)) return win32_file_error(GetLastError());
  return {};
}

Result<void, FileError> append_whole(const std::filesystem::path& path, std::string_view bytes) {
  // Append-only access: the system puts every write at the end, also against other writers.
  HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return win32_file_error(GetLastError());
  std::size_t written = 0;
  DWORD failure = ERROR_SUCCESS;
  while (written < bytes.size()) {
    DWORD n = 0;
    // Each write is capped at 1 GiB so that its length fits a DWORD; 5 GiB, for example, goes out
    // in five writes.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    if (!WriteFile(handle, bytes.data() + written, chunk, &n, nullptr)) {
      failure = GetLastError();
      break;
    }
    if (n == 0) {
      // A zero-byte write counts as a fault, so the loop cannot spin.
      failure = ERROR_WRITE_FAULT;
      break;
    }
    written += n;
  }
  LARGE_INTEGER end{};
  // The size is read through the append handle, which FILE_READ_ATTRIBUTES permits, before that
  // handle is closed.
  bool cut = failure != ERROR_SUCCESS && written > 0 && GetFileSizeEx(handle, &end);
  CloseHandle(handle);
  if (cut) {
    // An append-only handle cannot shorten the file: a writing one cuts it back to where the bytes began.
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer != INVALID_HANDLE_VALUE) {
      LARGE_INTEGER start{};
      // Example: 300 bytes written and a size of 1000 put the cut at 700.
      start.QuadPart = end.QuadPart - static_cast<LONGLONG>(written);
      if (SetFilePointerEx(writer, start, nullptr, FILE_BEGIN)) SetEndOfFile(writer);
      CloseHandle(writer);
    }
  }
  if (failure != ERROR_SUCCESS) return win32_file_error(failure);
  return {};
}

std::optional<std::string> environment_variable(std::string_view name) {
  std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    // Clearing the last error first makes a zero result readable: not found gives none, and any
    // other case gives an empty string.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A buffer that is too small gets back the size needed including the terminator, such as 301
    // for a 300-character value. After the resize, the next call returns 300, which is below the
    // size.
    if (n < value.size()) return narrow(std::wstring_view(value.data(), n));
    value.resize(n);
  }
}

}  // namespace plink
