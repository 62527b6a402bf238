// Medians of repeated runs, each side alternating with its peers (A B A B ...):
//   check_site on loopback vs a fresh `curl` process doing the same GET;
//   get_diagnostics vs `tail -n 30` of the same run log, on a 1 GiB log of one line (the NUL stretch that a
//   power loss leaves, as a sparse file) and on a 1 GiB log of ordinary lines (written once).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

  // The logs live in a folder of their own under the temporary folder, removed at the end.
  std::string folder_template = (std::filesystem::temp_directory_path() / "plink-bench-log-XXXXXX").string();
  if (!::mkdtemp(folder_template.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::filesystem::path folder = folder_template;
  constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
  const std::filesystem::path one_line = folder / "one-line.log";
  std::ofstream(one_line, std::ios::binary).close();
  std::filesystem::resize_file(one_line, kGiB);
  const std::filesystem::path ordinary = folder / "ordinary.log";
  {
    std::ofstream out(ordinary, std::ios::binary);
    const std::string line = "[1765795200][+123456ms] 站点预检失败: 网络错误：error sending request for url "
                             "(https://vimbala.example/)\n";
    std::string block;
    while (block.size() < (std::size_t{1} << 20)) block += line;
    for (std::uintmax_t written = 0; written < kGiB; written += block.size()) out << block;
  }

  bool read_ok = true;
  struct Log {
    const char* name;
    std::filesystem::path path;
    std::size_t lines;  // answered: none of a line longer than the stretch read
  };
  for (const Log& log : {Log{"one-line", one_line, 0}, Log{"ordinary lines", ordinary, 30}}) {
    metrics.log_path = log.path;
    std::size_t lines = 0;
    auto diag_vs_tail = interleaved_medians_ms(
        9, {[&] { lines = plink::diagnostics_report(app)["log_tail"].size(); },
            [&] { read_ok = run_quietly({"tail", "-n", "30", log.path.string()}) && read_ok; }});
    read_ok = read_ok && lines == log.lines;
    std::printf("get_diagnostics (1 GiB %s log, %zu lines) median %.2f ms, tail -n 30 median %.2f ms, ratio %.4f%s\n",
                log.name, lines, diag_vs_tail[0], diag_vs_tail[1], diag_vs_tail[0] / diag_vs_tail[1],
                read_ok ? "" : "  [FAILED]");
  }
  std::filesystem::remove_all(folder);
  std::remove(ca.c_str());
  return all_ok && read_ok ? 0 : 1;
}
