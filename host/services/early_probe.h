// Start-up's own site probe: begun as soon as this process knows it is the first instance, so that its
// outcome is at hand when the start page asks. It answers the start page's first check_site when that
// comes while it runs, or soon after it ended with a success; every other call probes afresh.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "host/lib/result.h"
#include "host/services/site_probe.h"
#include "host/shell/run_state.h"

namespace plink {

struct App;

// An outcome older than this is not handed out: the page probes afresh. A loaded machine may take many
// seconds from the probe's end to the start page's first call; that is still the same start-up. Fixed at
// build time (PLINK_EARLY_PROBE_FRESHNESS_S).
std::chrono::seconds early_site_probe_freshness();

// Main thread, before the event loop; once per process. Runs the probe of the built-in target as a task.
void start_early_site_probe(App& app);
// The same with the probe given.
void start_early_site_probe(App& app, std::function<Result<SiteCheckResult>()> probe);

// The view whose first page is the start page.
inline constexpr char kEarlyProbeView[] = "content";

// For the first call from view `content` only: the early probe's outcome, waiting for it while it runs;
// none for any other view, when there is no early probe, when it was taken already, when it ended before
// the call with a failure (or a client that could not be built), or when it ended more than
// early_site_probe_freshness() before `now`.
std::optional<Result<SiteCheckResult>> take_early_site_probe(App& app, std::string_view view,
                                                             Instant now = monotonic_now());

// Whether a caller of take_early_site_probe has begun to wait for the running probe.
bool early_site_probe_waited_on_for_testing(App& app);
// Whether the probe has ended and holds its outcome (taken or not).
bool early_site_probe_ended_for_testing(App& app);

}  // namespace plink
