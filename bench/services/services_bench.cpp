// Medians of repeated runs, each against its peer in the same run:
//   check_site on loopback vs a fresh `curl` process doing the same GET;
//   get_diagnostics on a 100 MB run log vs `tail -n 30` of the same file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "host/contracts/app.h"
#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/services/diagnostics.h"
#include "host/services/site_probe.h"
#include "host/shell/run_state.h"
#include "loopback_servers.h"

extern char** environ;

namespace {

double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Runs a program with its output discarded; false when it did not exit 0.
bool run_quietly(std::vector<std::string> argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  using plink::testing::LoopbackServers;
  auto& servers = LoopbackServers::get();
  plink::FakeShell shell;
  plink::FakeOs os;
  plink::App app(shell, os);
  app.states.place(std::make_unique<plink::Metrics>());
  auto& metrics = plink::get_state<plink::Metrics>(app);

  const int kRuns = 21;
  plink::SiteProbeTarget target{"https://vimbala.example/", servers.ca_pem(), {servers.connect_to("status-200")},
                                std::nullopt};
  bool all_ok = true;
  double probe = median_ms(kRuns, [&] { all_ok = all_ok && plink::probe_site(app, metrics, target)->ok; });
  std::string ca = "/tmp/plink-bench-ca.pem";
  std::ofstream(ca) << servers.ca_pem();
  double curl = median_ms(kRuns, [&] {
    all_ok = all_ok && run_quietly({"curl", "-sf", "-o", "/dev/null", "--http1.1", "--cacert", ca, "--connect-to",
                                    servers.connect_to("status-200"), "https://vimbala.example/"});
  });
  std::printf("check_site median %.2f ms, curl process median %.2f ms, ratio %.3f (target <= 0.3)%s\n", probe, curl,
              probe / curl, all_ok ? "" : "  [a request FAILED]");

  std::string log = "/tmp/plink-bench-launcher.log";
  {
    std::ofstream out(log, std::ios::binary);
    std::string line = "[1765795200][+123456ms] 站点预检失败: 网络错误：error sending request for url "
                       "(https://vimbala.example/)\n";
    for (std::size_t written = 0; written < 100u * 1024 * 1024; written += line.size()) out << line;
  }
  metrics.log_path = log;
  std::size_t lines = 0;
  double diag = median_ms(9, [&] { lines = plink::diagnostics_report(app)["log_tail"].size(); });
  double tail = median_ms(9, [&] { run_quietly({"tail", "-n", "30", log}); });
  std::printf("get_diagnostics (100 MB log, %zu lines) median %.2f ms, tail -n 30 median %.2f ms, ratio %.3f "
              "(target <= 2)\n",
              lines, diag, tail, diag / tail);
  std::remove(log.c_str());
  std::remove(ca.c_str());
  return all_ok && lines == 30 ? 0 : 1;
}
