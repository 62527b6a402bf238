// The os contract on Windows: registry, known folders, shell execution, single-instance guard, icon.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/contracts/os.h"

namespace plink {

std::unique_ptr<Os> make_win32_os();

// UTF-8 <-> UTF-16 for the wide Windows functions.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's message for a Win32 error, trailing white space removed.
std::string win32_message(unsigned long code);
OsError win32_error(unsigned long code);

// The guard's WM_COPYDATA hand-over text: working folder, "|", the arguments joined by "|".
std::string handover_text(std::string_view cwd, const std::vector<std::string>& args);

}  // namespace plink
