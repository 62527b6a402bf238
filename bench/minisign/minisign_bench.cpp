// Verification of a 50 MB update payload. BM_VerifyFile reads the files named by PLINK_BENCH_PAYLOAD,
// PLINK_BENCH_SIG and PLINK_BENCH_PUB (see compare.sh); the others sign in memory with a fresh key.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/lib/base64/base64.h"
#include "host/lib/minisign/minisign.h"

namespace {

constexpr std::size_t kPayloadSize = 50u * 1000u * 1000u;

std::string b64(const std::vector<std::uint8_t>& v) { return plink::base64::encode(v); }
std::string b64(const std::string& s) { return plink::base64::encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}); }

struct Signed {
  std::vector<std::uint8_t> payload;
  std::string signature;  // Base64 of the signature file
  std::string pubkey;     // Base64 of the public-key file
};

// Builds the two minisign files for a random payload, the way the signing tool lays them out.
Signed make_signed(bool prehashed) {
  if (sodium_init() < 0) std::abort();
  Signed s;
  s.payload.resize(kPayloadSize);
  randombytes_buf(s.payload.data(), s.payload.size());
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  crypto_sign_keypair(pk.data(), sk.data());
  std::array<std::uint8_t, 8> id{};
  randombytes_buf(id.data(), id.size());

  std::vector<std::uint8_t> key_line = {'E', 'd'};
  key_line.insert(key_line.end(), id.begin(), id.end());
  key_line.insert(key_line.end(), pk.begin(), pk.end());
  s.pubkey = b64("untrusted comment: bench key\n" + b64(key_line) + "\n");

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const std::uint8_t* message = s.payload.data();
  std::size_t message_len = s.payload.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, message_len, nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, message, message_len, sk.data());
  const std::string comment = "version:1.0.0";
  std::vector<std::uint8_t> global_msg(sig.begin(), sig.end());
  global_msg.insert(global_msg.end(), comment.begin(), comment.end());
  std::vector<std::uint8_t> global(crypto_sign_BYTES);
  crypto_sign_detached(global.data(), nullptr, global_msg.data(), global_msg.size(), sk.data());

  std::vector<std::uint8_t> sig_line = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
  sig_line.insert(sig_line.end(), id.begin(), id.end());
  sig_line.insert(sig_line.end(), sig.begin(), sig.end());
  s.signature = b64("untrusted comment: bench\n" + b64(sig_line) + "\ntrusted comment: " + comment + "\n" +
                    b64(global) + "\n");
  return s;
}

void verify_or_fail(benchmark::State& state, const Signed& s) {
  for (auto _ : state) {
    auto status = plink::minisign::verify_update_signature(s.payload, s.signature, s.pubkey, "1.0.0");
    if (!status.ok()) {
      state.SkipWithError(status.error().c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payload.size()));
}

void BM_VerifyPrehashed(benchmark::State& state) {
  static const Signed s = make_signed(true);
  verify_or_fail(state, s);
}
BENCHMARK(BM_VerifyPrehashed)->Unit(benchmark::kMillisecond);

void BM_VerifyLegacy(benchmark::State& state) {
  static const Signed s = make_signed(false);
  verify_or_fail(state, s);
}
BENCHMARK(BM_VerifyLegacy)->Unit(benchmark::kMillisecond);

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string data(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  return data;
}

// Reading the payload is part of the work here, as it is for the command-line verifier; the buffer is
// reused so that page faults of a fresh allocation are not counted, as the tool's fixed buffer has none.
void BM_VerifyFile(benchmark::State& state) {
  const char* payload_path = std::getenv("PLINK_BENCH_PAYLOAD");
  const char* sig_path = std::getenv("PLINK_BENCH_SIG");
  const char* pub_path = std::getenv("PLINK_BENCH_PUB");
  if (!payload_path || !sig_path || !pub_path) {
    state.SkipWithError("PLINK_BENCH_PAYLOAD, PLINK_BENCH_SIG and PLINK_BENCH_PUB are not set");
    return;
  }
  const std::string sig = b64(read_all(sig_path));
  const std::string pub = b64(read_all(pub_path));
  std::string payload = read_all(payload_path);
  for (auto _ : state) {
    std::ifstream in(payload_path, std::ios::binary);
    in.read(payload.data(), static_cast<std::streamsize>(payload.size()));
    auto status = plink::minisign::verify_update_signature(
        {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()}, sig, pub, "1.0.0");
    if (!status.ok()) {
      state.SkipWithError(status.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_VerifyFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
