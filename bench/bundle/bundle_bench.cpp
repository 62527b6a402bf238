// Answering a local-origin request versus a one-shot BrotliDecoderDecompress of the same entry.
// Prints, per file, the ratio of the two (target: at most 1.2).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "host/config/local_origin.h"

namespace {

// Each name is looked up in the bundle as "/" plus the name, and main gives each name three
// benchmarks and one ratio line.
constexpr const char* kFiles[] = {"index.html", "logo.png"};

// Result is the decoded length of the entry, or 0 when read_page finds nothing; one_shot_decode
// sizes its output buffer with it.
std::size_t decoded_size(const plink::PageEntry& entry) {
  const auto page = plink::read_page(plink::built_in_pages(), entry.key);
  return page ? page->size() : 0;
}

void answer_request(benchmark::State& state, std::string name) {
  const std::string url = std::string(plink::kLocalOrigin) + "/" + name;
  // The lookup runs once before timing, so a missing entry skips the benchmark instead of timing
  // failed requests.
  if (plink::find_page_entry(plink::built_in_pages(), "/" + name) == nullptr) {
    state.SkipWithError("not in the built-in bundle");
    return;
  }
  for (auto _ : state) {
    plink::LocalResponse r = plink::answer_local_request(plink::built_in_pages(), plink::kLocalOrigin, url);
    benchmark::DoNotOptimize(r.body.data());
  }
}

void one_shot_decode(benchmark::State& state, std::string name) {
  const plink::PageEntry* entry = plink::find_page_entry(plink::built_in_pages(), "/" + name);
  if (entry == nullptr) {
    state.SkipWithError("not in the built-in bundle");
    return;
  }
  // The size is read once, outside the timed loop, so only the decode itself is measured below.
  const std::size_t size = decoded_size(*entry);
  for (auto _ : state) {
    // The buffer is allocated inside the loop, so each iteration also pays for a fresh output
    // buffer.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    std::size_t out_size = size;
    // out_size goes in as the buffer's capacity; any result other than success skips the
    // benchmark.
    if (BrotliDecoderDecompress(entry->data.size(), entry->data.data(), &out_size, out.get()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      state.SkipWithError("entry does not decode");
      return;
    }
    benchmark::DoNotOptimize(out.get());
  }
}

// The reader alone, to show how the request handling adds to the decompression.
void read_only(benchmark::State& state, std::string name) {
  const std::string key = "/" + name;
  for (auto _ : state) {
    auto page = plink::read_page(plink::built_in_pages(), key);
    if (!page) {
      state.SkipWithError("not in the built-in bundle");
      return;
    }
    benchmark::DoNotOptimize(page->data());
  }
}

// Keeps the time per iteration of every benchmark (the median when repeated) for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns_per_iteration;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Failed or skipped benchmarks leave no entry, so main prints no ratio for them.
      if (run.error_occurred) continue;
      // With repetitions the median stands for the run; without, the single result does.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        ns_per_iteration[run.run_name.function_name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration && !ns_per_iteration.contains(run.run_name.function_name)) {
        ns_per_iteration[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const char* file : kFiles) {
    // The registered name, such as "answer_local_request/index.html", is the map key that main
    // looks up later, so both must be spelled the same.
    benchmark::RegisterBenchmark((std::string("answer_local_request/") + file).c_str(), answer_request, file);
    benchmark::RegisterBenchmark((std::string("one_shot_decode/") + file).c_str(), one_shot_decode, file);
    benchmark::RegisterBenchmark((std::string("read_page/") + file).c_str(), read_only, file);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* file : kFiles) {
    const auto ours = reporter.ns_per_iteration.find(std::string("answer_local_request/") + file);
    const auto peer = reporter.ns_per_iteration.find(std::string("one_shot_decode/") + file);
    // A ratio is printed only when both sides have a time.
    if (ours == reporter.ns_per_iteration.end() || peer == reporter.ns_per_iteration.end()) continue;
    // For example, 120 ns against 100 ns prints 1.200, exactly at the target.
    std::printf("ratio %s: answer_local_request / one-shot decode = %.3f (target <= 1.2)\n", file,
                ours->second / peer->second);
  }
  benchmark::Shutdown();
  return 0;
}
