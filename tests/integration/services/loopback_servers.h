// Starts loopback_servers.py once per test binary: HTTPS listeners per behaviour, a CONNECT proxy, a test CA.
#pragma once

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

namespace plink::testing {

class LoopbackServers {
 public:
  static LoopbackServers& get() {
    static LoopbackServers servers;
    return servers;
  }

  int port(const std::string& mode) const { return ports_.at(mode); }
  const std::string& ca_pem() const { return ca_pem_; }
  // CONNECT_TO entry that sends the site's name to one behaviour's listener.
  std::string connect_to(const std::string& mode, const std::string& host = "vimbala.example") const {
    return host + ":443:127.0.0.1:" + std::to_string(port(mode));
  }
  // Requests logged so far by the listeners of one behaviour.
  std::vector<nlohmann::json> requests(const std::string& mode) const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      if (j["mode"] == mode) out.push_back(j);
    }
    return out;
  }
  void clear_requests() const { std::ofstream(dir_ / "requests.jsonl", std::ios::trunc); }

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

  ~LoopbackServers() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 private:
  LoopbackServers() {
    char tmpl[] = "/tmp/plink-loopback-XXXXXX";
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
      ::execlp("python3", "python3", PLINK_LOOPBACK_SCRIPT, "--dir", dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    std::string line;
    char c;
    while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out_pipe[0]);
    if (line.empty()) throw std::runtime_error("loopback servers did not start");
    auto j = nlohmann::json::parse(line);
    for (auto& [mode, p] : j["ports"].items()) ports_[mode] = p.get<int>();
    std::ifstream ca(j["ca"].get<std::string>());
    std::stringstream ss;
    ss << ca.rdbuf();
    ca_pem_ = ss.str();
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::map<std::string, int> ports_;
  std::string ca_pem_;
};

}  // namespace plink::testing
