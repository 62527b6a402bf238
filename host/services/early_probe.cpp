#include "host/services/early_probe.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/contracts/app.h"
#include "host/contracts/runtime.h"
#include "plink_build_config.h"

namespace plink {
namespace {

struct EarlyProbe {
  std::mutex mutex;
  std::condition_variable ended;
  bool taken = false;
  bool waited_on = false;
  std::optional<Result<SiteCheckResult>> outcome;
  Instant ended_at;
};

}  // namespace

std::chrono::seconds early_site_probe_freshness() { return std::chrono::seconds(build::kEarlyProbeFreshnessSeconds); }

void start_early_site_probe(App& app) {
  App* self = &app;
  start_early_site_probe(app, [self] { return probe_site(*self, get_state<Metrics>(*self), built_in_probe_target()); });
}

void start_early_site_probe(App& app, std::function<Result<SiteCheckResult>()> probe) {
  // Nothing of the engine is touched here: making its context takes seconds on the main thread, which would hold
  // up the probe and the window; the first view makes it.
  app.states.place(std::make_unique<EarlyProbe>());
  EarlyProbe* early = app.states.get<EarlyProbe>();
  // The state lives as long as the application, which outlives every task.
  spawn_task([early, probe = std::move(probe)] {
    auto outcome = probe();
    std::lock_guard lock(early->mutex);
    early->outcome = std::move(outcome);
    early->ended_at = monotonic_now();
    early->ended.notify_all();
  });
}

std::optional<Result<SiteCheckResult>> take_early_site_probe(App& app, std::string_view view, Instant now) {
  if (view != kEarlyProbeView) return std::nullopt;
  EarlyProbe* early = app.states.get<EarlyProbe>();
  if (!early) return std::nullopt;
  std::unique_lock lock(early->mutex);
  if (early->taken) return std::nullopt;
  early->taken = true;
  // Still running: its answer, failure or not, is nearer than a fresh probe's.
  if (!early->outcome) {
    early->waited_on = true;
    early->ended.wait(lock, [early] { return early->outcome.has_value(); });
    return std::move(early->outcome);
  }
  // Ended before the call: a failure then (a site still starting, a network not yet up) says nothing of now.
  const bool succeeded = *early->outcome && (*early->outcome)->ok;
  if (!succeeded || now - early->ended_at > early_site_probe_freshness()) return std::nullopt;
  return std::move(early->outcome);
}

bool early_site_probe_waited_on_for_testing(App& app) {
  EarlyProbe* early = app.states.get<EarlyProbe>();
  if (!early) return false;
  std::lock_guard lock(early->mutex);
  return early->waited_on;
}

bool early_site_probe_ended_for_testing(App& app) {
  EarlyProbe* early = app.states.get<EarlyProbe>();
  if (!early) return false;
  std::lock_guard lock(early->mutex);
  return early->outcome.has_value();
}

}  // namespace plink
