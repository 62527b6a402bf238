// Medians of repeated runs, each side alternating with its peers (A B A B ...):
//   check_site on loopback vs a fresh `curl` process doing the same GET;
//   get_diagnostics on a 100 MB run log vs a full read of it (`cat file > /dev/null`: the report validates
//   every byte) and vs `tail -n 30` of the same file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "host/backends/fake/fake_os.h"
#include "host/backends/fake/fake_shell.h"
#include "host/contracts/app.h"
#include "host/services/diagnostics.h"
#include "host/services/site_probe.h"
#include "host/shell/run_state.h"
#include "loopback_servers.h"

extern char** environ;

namespace {

// Runs the sides in turn, `runs` rounds; the median wall time in ms of each side.
std::vector<double> interleaved_medians_ms(int runs, const std::vector<std::function<void()>>& sides) {
  std::vector<std::vector<double>> ms(sides.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t s = 0; s < sides.size(); ++s) {
      auto t0 = std::chrono::steady_clock::now();
      sides[s]();
      ms[s].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  std::vector<double> medians;
  for (auto& side : ms) {
    std::sort(side.begin(), side.end());
    medians.push_back(side[side.size() / 2]);
  }
  return medians;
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
  std::string ca = "/tmp/plink-bench-ca.pem";
  std::ofstream(ca) << servers.ca_pem();
  auto probe_vs_curl = interleaved_medians_ms(
      kRuns, {[&] { all_ok = all_ok && plink::probe_site(app, metrics, target)->ok; },
              [&] {
                all_ok = all_ok && run_quietly({"curl", "-sf", "-o", "/dev/null", "--http1.1", "--cacert", ca,
                                                "--connect-to", servers.connect_to("status-200"),
                                                "https://vimbala.example/"});
              }});
  double probe = probe_vs_curl[0];
  double curl = probe_vs_curl[1];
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
  bool read_ok = true;
  auto diag_vs_peers = interleaved_medians_ms(
      9, {[&] { lines = plink::diagnostics_report(app)["log_tail"].size(); },
          [&] { read_ok = run_quietly({"cat", log}) && read_ok; },
          [&] { read_ok = run_quietly({"tail", "-n", "30", log}) && read_ok; }});
  double diag = diag_vs_peers[0];
  double cat = diag_vs_peers[1];
  double tail = diag_vs_peers[2];
  std::printf("get_diagnostics (100 MB log, %zu lines) median %.2f ms, cat > /dev/null median %.2f ms, ratio %.3f "
              "(target <= 1.2)\n",
              lines, diag, cat, diag / cat);
  std::printf("get_diagnostics median %.2f ms, tail -n 30 median %.2f ms, ratio %.3f (tail reads only the end)%s\n",
              diag, tail, diag / tail, read_ok ? "" : "  [a peer FAILED]");
  std::remove(log.c_str());
  std::remove(ca.c_str());
  return all_ok && read_ok && lines == 30 ? 0 : 1;
}
