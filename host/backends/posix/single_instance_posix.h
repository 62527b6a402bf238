// The single-instance guard on a Unix-domain socket. Called once, on the main thread, before the
// event loop runs; the first instance's handler then runs on the main thread for each hand-over.
#pragma once

#include <string_view>

#include "host/contracts/os.h"

namespace plink {

InstanceRole acquire_instance_socket(std::string_view identifier, SecondInstanceHandler handler);

// Splits the hand-over text "cwd|arg0|arg1...\0" into the arguments and the working folder.
void parse_hand_over(std::string_view text, std::vector<std::string>& args, std::string& cwd);

}  // namespace plink
