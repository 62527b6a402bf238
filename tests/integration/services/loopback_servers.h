// Starts loopback_servers.py once per test binary: HTTPS listeners per behaviour, a CONNECT proxy, a test CA.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/common/script_server.h"

namespace plink::testing {

class LoopbackServers {
 public:
  static LoopbackServers& get() {
    static LoopbackServers servers;
    return servers;
  }

  int port(const std::string& mode) const { return server_.info()["ports"].at(mode).get<int>(); }
  const std::string& ca_pem() const { return server_.ca_pem(); }
  // CONNECT_TO entry that sends the site's name to one behaviour's listener.
  std::string connect_to(const std::string& mode, const std::string& host = "vimbala.example") const {
    return host + ":443:127.0.0.1:" + std::to_string(port(mode));
  }
  // Requests logged so far by the listeners of one behaviour.
  std::vector<nlohmann::json> requests(const std::string& mode) const {
    std::vector<nlohmann::json> out;
    for (auto& j : server_.logged_requests()) {
      if (j["mode"] == mode) out.push_back(j);
    }
    return out;
  }
  void clear_requests() const { std::ofstream(server_.dir() / "requests.jsonl", std::ios::trunc); }

  static int refused_port() { return testing::refused_port(); }

 private:
  LoopbackServers() : server_(PLINK_LOOPBACK_SCRIPT, "loopback") {}

  ScriptServer server_;
};

}  // namespace plink::testing
