// Reads one named argument of a host command call, with the failure texts the pages see. Any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "host/lib/result.h"

namespace plink::args {

enum class ArgType { kString, kBool, kU64 };

// `payload` is the call's JSON argument object, or nullptr when the call carried raw bytes.
plink::Result<nlohmann::json> read_command_arg(const nlohmann::json* payload, std::string_view command,
                                               std::string_view key, ArgType type);

}  // namespace plink::args
