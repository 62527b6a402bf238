// The os contract on Linux: XDG folders, GIO's default handlers, a read-only stand-in for the one
// registry key the program reads, a Unix-domain socket as the single-instance guard, the embedded icon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/contracts/os.h"

namespace plink {

std::unique_ptr<Os> make_posix_os();

// The socket of the single-instance guard at the first place it tries (the user's runtime folder, when
// set), named from the identifier; later places take over when that one cannot hold it.
std::filesystem::path single_instance_socket_path(std::string_view identifier);
// The lock beside it that makes the guard's decision one launch at a time.
std::filesystem::path single_instance_lock_path(std::string_view identifier);

// KEY=value lines of an os-release file, with shell-style quoting removed.
std::map<std::string, std::string> parse_os_release(std::string_view text);

// This process's arguments as the kernel keeps them (/proc/self/cmdline); none when that is unreadable.
std::vector<std::string> process_arguments();

// The system's text for a Win32 error code, given as the matching errno's text.
std::string posix_system_error_text(std::uint32_t code);

}  // namespace plink
