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
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/lib/base64/base64.h"

namespace plink::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }
  const std::string& ca_pem() const { return ca_pem_; }
  const std::filesystem::path& dir() const { return dir_; }

  void put(const std::string& name, const std::string& body) const {
    std::filesystem::remove(dir_ / "www" / (name + ".status"));
    write_file(dir_ / "www" / name, body);
  }
  void put_status(const std::string& name, int status) const {
    std::filesystem::remove(dir_ / "www" / name);
    write_file(dir_ / "www" / (name + ".status"), std::to_string(status));
  }
  // The paths asked for so far, with their request headers.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // A loopback port with nothing listening.
  static int refused_port() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }

  ~UpdateServer() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  UpdateServer() {
    char tmpl[] = "/tmp/plink-update-server-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      ::close(in_pipe[1]);
      ::close(out_pipe[0]);
      std::string dir = dir_.string();
      ::execlp("python3", "python3", PLINK_UPDATE_SERVER_SCRIPT, "--dir", dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    std::string line;
    char c;
    while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out_pipe[0]);
    if (line.empty()) throw std::runtime_error("the update server did not start");
    auto j = nlohmann::json::parse(line);
    port_ = j["port"].get<int>();
    ca_pem_ = read_file(j["ca"].get<std::string>());
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string ca_pem_;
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
