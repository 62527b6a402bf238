#include <windows.h>

#include "host/backends/win32/win32_os.h"
#include "host/contracts/app.h"

namespace plink {

void name_this_thread(std::string_view name) {
  // Looked up, as the headers at hand lack it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set != nullptr) set(GetCurrentThread(), widen(name).c_str());
}

}  // namespace plink
