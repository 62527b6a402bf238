// Splits the input at NUL bytes into key, signature, payload and offered version. With the first byte odd,
// key and signature are taken as file texts and Base64-encoded here, so the line reader is reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/base64/base64.h"
#include "host/lib/minisign/minisign.h"

namespace {

std::string as_base64(std::string_view s) {
  return plink::base64::encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool encode_here = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> pieces;
  for (int i = 0; i < 3; ++i) {
    const std::size_t nul = rest.find('\0');
    pieces.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  pieces.push_back(rest);
  std::string key(pieces[0]);
  std::string sig(pieces[1]);
  if (encode_here) {
    key = as_base64(key);
    sig = as_base64(sig);
  }
  const auto* payload = reinterpret_cast<const std::uint8_t*>(pieces[2].data());
  auto status = plink::minisign::verify_update_signature({payload, pieces[2].size()}, sig, key, pieces[3]);
  if (!status.ok() && status.error().empty()) __builtin_trap();
  return 0;
}
