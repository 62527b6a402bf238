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
#include <sys/wait.h>
#include <unistd.h>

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

class UpdateServer {
 public:
  static UpdateServer& get() {
    static UpdateServer server;
    return server;
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port()) + "/" + path; }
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

}  // namespace plink::testing
