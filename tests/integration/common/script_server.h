// A loopback test server written in Python: started with a private folder, it prints one JSON line
// (its ports, the test CA) and runs until its standard input closes. On Linux the test starts it; the
// Windows build runs under Wine, where server_driver.py starts it on the Linux side and hands the line over.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace plink::testing {

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A loopback port with nothing listening.
inline int refused_port() {
#ifdef _WIN32
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
  using Length = int;
  const auto close_socket = [](SOCKET s) { ::closesocket(s); };
#else
  using Length = socklen_t;
  const auto close_socket = [](int s) { ::close(s); };
#endif
  auto s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  Length len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close_socket(s);
  return ntohs(a.sin_port);
}

#ifdef _WIN32
// The test CA in the machine's root store for as long as the server runs: what the system trusts then
// differs from the built-in roots, which is what the trust tests need (Wine asks nobody to confirm).
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::string& pem) {
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      throw std::runtime_error("the test CA is no PEM certificate");
    }
    std::vector<BYTE> der(size);
    CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr);
    store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store_ || !CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, der.data(), size,
                                                     CERT_STORE_ADD_REPLACE_EXISTING, &cert_)) {
      throw std::runtime_error("cannot add the test CA to the root store");
    }
  }
  ~TrustedRoot() {
    if (cert_) CertDeleteCertificateFromStore(cert_);
    if (store_) CertCloseStore(store_, 0);
  }
  TrustedRoot(const TrustedRoot&) = delete;
  TrustedRoot& operator=(const TrustedRoot&) = delete;

 private:
  HCERTSTORE store_ = nullptr;
  PCCERT_CONTEXT cert_ = nullptr;
};

class ScriptServer {
 public:
  ScriptServer(const char* /*script*/, const std::string& name) {
    std::string variable = "PLINK_SERVER_";
    for (char c : name) variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* line = std::getenv(variable.c_str());
    if (!line) throw std::runtime_error(variable + " is not set: run the test through server_driver.py");
    info_ = nlohmann::json::parse(line);
    dir_ = info_["dir"].get<std::string>();
    ca_pem_ = read_text_file(info_["ca"].get<std::string>());
    root_ = std::make_unique<TrustedRoot>(ca_pem_);
  }
#else
class ScriptServer {
 public:
  ScriptServer(const char* script, const std::string& name) {
    std::string tmpl = "/tmp/plink-" + name + "-XXXXXX";
    dir_ = ::mkdtemp(tmpl.data());
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      ::close(in_pipe[1]);
      ::close(out_pipe[0]);
      std::string dir = dir_.string();
      ::execlp("python3", "python3", script, "--dir", dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    stdin_fd_ = in_pipe[1];
    std::string line;
    char c;
    while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out_pipe[0]);
    if (line.empty()) throw std::runtime_error(name + " did not start");
    info_ = nlohmann::json::parse(line);
    ca_pem_ = read_text_file(info_["ca"].get<std::string>());
  }
  ~ScriptServer() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
#endif
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // The line the server printed when it was ready.
  const nlohmann::json& info() const { return info_; }
  const std::string& ca_pem() const { return ca_pem_; }
  // Every request the server logged so far, one JSON object each.
  std::vector<nlohmann::json> logged_requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::filesystem::path dir_;
  nlohmann::json info_;
  std::string ca_pem_;
#ifdef _WIN32
  std::unique_ptr<TrustedRoot> root_;
#else
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
#endif
};

}  // namespace plink::testing
