// Parses every input of the WPT URL data per iteration, each against its base as `new URL(input, base)` does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/url/url.h"

namespace {

struct Input {
  std::string input;
  std::optional<std::string> base;
};

// Reads the JSON array at the path in PLINK_URL_BENCH_DATA if that is set, otherwise the bundled
// test data. A file that can't be opened yields an empty list. Entries that are not objects are
// skipped, and a base that is null or absent leaves the input with no base.
std::vector<Input> load_inputs() {
  const char* override_path = std::getenv("PLINK_URL_BENCH_DATA");
  std::string path = override_path ? override_path : PLINK_TESTDATA_DIR "/wpt-url/urltestdata.json";
  std::ifstream in(path);
  std::vector<Input> inputs;
  if (!in) return inputs;
  for (const auto& entry : nlohmann::json::parse(in)) {
    if (!entry.is_object()) continue;
    Input item{entry["input"].get<std::string>(), std::nullopt};
    if (entry["base"].is_string()) item.base = entry["base"].get<std::string>();
    inputs.push_back(std::move(item));
  }
  return inputs;
}

void BM_ParseUrlTestData(benchmark::State& state) {
  // Loaded once and shared by every run of the benchmark. An empty list makes the run report an
  // error instead of timing nothing.
  static const std::vector<Input> inputs = load_inputs();
  if (inputs.empty()) {
    state.SkipWithError("urltestdata.json not found (set PLINK_URL_BENCH_DATA)");
    return;
  }
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const auto& item : inputs) {
      if (item.base) {
        auto base = plink::url::parse_url(*item.base);
        // An input whose base fails to parse is not counted as parsed, but it still counts toward
        // the items processed.
        if (!base.ok()) continue;
        auto url = plink::url::parse_url(item.input, &base.value());
        parsed += url.ok();
        benchmark::DoNotOptimize(url);
      } else {
        auto url = plink::url::parse_url(item.input);
        parsed += url.ok();
        benchmark::DoNotOptimize(url);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
  // parsed accumulates across all iterations, so dividing gives the successes of one pass: 3
  // iterations of 400 successes give 1200 / 3 = 400.
  state.counters["parsed_per_pass"] = static_cast<double>(parsed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseUrlTestData)->Unit(benchmark::kMicrosecond);

// The href getter too, as the navigation handlers serialise what they open.
void BM_ParseAndSerialiseSiteUrl(benchmark::State& state) {
  for (auto _ : state) {
    // value() is taken without checking ok(), so this literal must stay a URL that parses.
    auto url = plink::url::parse_url("https://www.vimbala.example/watch/abc?t=10#comments");
    benchmark::DoNotOptimize(url.value().href());
  }
}
BENCHMARK(BM_ParseAndSerialiseSiteUrl);

}  // namespace

BENCHMARK_MAIN();
