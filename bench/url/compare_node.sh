#!/usr/bin/env bash
# Times one pass over the inputs of urltestdata.json through url_bench and through Node's
# `new URL(input, base)`, in the same run, and prints the ratio ours/node.
# Usage: bench/url/compare_node.sh [build-dir] [urltestdata.json]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
data="${2:-$here/../../../shared/testdata/wpt-url/urltestdata.json}"
bench="$build/bench/url/url_bench"
[ -x "$bench" ] || { echo "no $bench: build the url_bench target first" >&2; exit 1; }
[ -f "$data" ] || { echo "no $data" >&2; exit 1; }

ours_json="$(PLINK_URL_BENCH_DATA="$data" "$bench" --benchmark_filter='^BM_ParseUrlTestData$' \
  --benchmark_format=json --benchmark_min_time=2 2>/dev/null)"
ours_us="$(node -e '
  const r = JSON.parse(require("fs").readFileSync(0, "utf8")).benchmarks[0];
  const scale = { ns: 1e-3, us: 1, ms: 1e3 }[r.time_unit];
  console.log((r.real_time * scale).toFixed(3));' <<<"$ours_json")"

node_us="$(node - "$data" <<'JS'
const entries = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"))
  .filter((e) => typeof e === "object").map((e) => [e.input, e.base]);
let sink = 0;
const pass = () => {
  for (const [input, base] of entries) {
    try { sink += (base === null ? new URL(input) : new URL(input, base)).href.length; } catch { sink += 1; }
  }
};
for (let i = 0; i < 200; i++) pass();  // let the JIT settle
let passes = 0;
const start = process.hrtime.bigint();
let elapsed = 0n;
while (elapsed < 2000000000n) { pass(); passes++; elapsed = process.hrtime.bigint() - start; }
if (sink === 42) console.error("");
console.log((Number(elapsed) / 1e3 / passes).toFixed(3));
JS
)"

count="$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1],"utf8")).filter((e)=>typeof e==="object").length)' "$data")"
echo "inputs per pass: $count"
echo "ours (plink_url): ${ours_us} us per pass"
echo "node $(node --version) new URL(): ${node_us} us per pass"
node -e 'console.log("ratio ours/node: " + (process.argv[1] / process.argv[2]).toFixed(3))' "$ours_us" "$node_us"
