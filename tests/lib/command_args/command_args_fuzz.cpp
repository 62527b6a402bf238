// Feeds arbitrary JSON argument objects to the argument reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/lib/command_args/command_args.h"

// Every input that is not valid JSON is dropped before the reader runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // With exceptions turned off, malformed JSON gives a discarded value instead of a throw.
  const nlohmann::json payload = nlohmann::json::parse(text, nullptr, false);
  if (payload.is_discarded()) return 0;
  for (auto type : {plink::args::ArgType::kString, plink::args::ArgType::kBool, plink::args::ArgType::kU64}) {
    auto r = plink::args::read_command_arg(&payload, "cmd", "k", type);
    // A successful kU64 read must return an unsigned JSON number, so callers can take it as
    // std::uint64_t without checking it again.
    if (r.ok() && type == plink::args::ArgType::kU64 && !r.value().is_number_unsigned()) __builtin_trap();
    if (!r.ok() && r.error().empty()) __builtin_trap();
  }
  return 0;
}
