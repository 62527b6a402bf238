// Starts update_server.py once per test binary, and makes minisign key pairs and signatures in a temporary folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#ifdef _WIN32
#include <sodium.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "host/lib/base64/base64.h"
#include "tests/integration/common/script_server.h"

namespace plink::testing {

inline std::string read_file(const std::filesystem::path& p) { return read_text_file(p); }

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string base64_of(const std::string& s) {
  return base64::encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

#ifndef _WIN32
// Runs a program without a shell; its exit status.
inline int run_program(const std::vector<std::string>& args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

class UpdateServer {
 public:
  static UpdateServer& get() {
    static UpdateServer server;
    return server;
  }

  // By name: libcurl's Schannel code matches a certificate against DNS names only, never an address.
  std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(port()) + "/" + path; }
  const std::string& ca_pem() const { return server_.ca_pem(); }
  const std::filesystem::path& dir() const { return server_.dir(); }

  void put(const std::string& name, const std::string& body) const {
    std::filesystem::remove(dir() / "www" / (name + ".status"));
    write_file(dir() / "www" / name, body);
  }
  void put_status(const std::string& name, int status) const {
    std::filesystem::remove(dir() / "www" / name);
    write_file(dir() / "www" / (name + ".status"), std::to_string(status));
  }
  // The paths asked for so far, with their request headers.
  std::vector<nlohmann::json> requests() const { return server_.logged_requests(); }

  static int refused_port() { return testing::refused_port(); }

 private:
  UpdateServer() : server_(PLINK_UPDATE_SERVER_SCRIPT, "update-server") {}
  int port() const { return server_.info()["port"].get<int>(); }

  ScriptServer server_;
};

#ifndef _WIN32
// A minisign key pair made by the minisign tool; the public key as the configuration holds it.
class SigningKey {
 public:
  explicit SigningKey(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    if (run_program({"minisign", "-G", "-f", "-W", "-p", (dir_ / "key.pub").string(), "-s",
                     (dir_ / "key.sec").string()}) != 0) {
      throw std::runtime_error("minisign -G failed");
    }
    pubkey_ = base64_of(read_file(dir_ / "key.pub"));
  }

  const std::string& pubkey() const { return pubkey_; }

  // Base64 of the signature file that `minisign -S` writes for the payload.
  std::string sign(const std::string& payload, const std::string& trusted_comment) const {
    auto file = dir_ / "payload.bin";
    write_file(file, payload);
    auto sig = dir_ / "payload.bin.minisig";
    if (run_program({"minisign", "-S", "-W", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x",
                     sig.string(), "-t", trusted_comment}) != 0) {
      throw std::runtime_error("minisign -S failed");
    }
    return base64_of(read_file(sig));
  }

 private:
  std::filesystem::path dir_;
  std::string pubkey_;
};
#else
// The minisign tool runs on Linux only: under Wine the key pair and the prehashed signature files that it
// writes are made here with libsodium, in the same format.
class SigningKey {
 public:
  explicit SigningKey(const std::filesystem::path&) {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_, secret_key_);
    randombytes_buf(key_id_, sizeof key_id_);
    std::string key = "Ed" + bytes(key_id_, sizeof key_id_) + bytes(public_key_, sizeof public_key_);
    pubkey_ = base64_of("untrusted comment: minisign public key\n" + base64_of(key) + "\n");
  }

  const std::string& pubkey() const { return pubkey_; }

  std::string sign(const std::string& payload, const std::string& trusted_comment) const {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                       nullptr, 0);
    std::string signature = detached(bytes(digest, sizeof digest));
    std::string global = detached(signature + trusted_comment);
    return base64_of("untrusted comment: signature from minisign secret key\n" +
                     base64_of("ED" + bytes(key_id_, sizeof key_id_) + signature) + "\ntrusted comment: " +
                     trusted_comment + "\n" + base64_of(global) + "\n");
  }

 private:
  static std::string bytes(const unsigned char* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
  }
  std::string detached(const std::string& message) const {
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key_);
    return bytes(signature, sizeof signature);
  }

  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id_[8];
  std::string pubkey_;
};
#endif

}  // namespace plink::testing
