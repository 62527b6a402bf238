#!/usr/bin/env bash
# Verifies one 50 MB payload signed by the minisign tool, with our verifier and with `minisign -V`,
# and prints the ratio of the median times (target: at most 1.0).
# Usage: bench/minisign/compare.sh [path to plink_minisign_bench]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
bench="${1:-$root/build/bench/minisign/plink_minisign_bench}"
runs=15
[ -x "$bench" ] || { echo "benchmark binary not found: $bench (build target plink_minisign_bench)" >&2; exit 1; }
command -v minisign >/dev/null || { echo "the minisign tool is not installed" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
head -c 50000000 /dev/urandom >"$work/payload.bin"
minisign -S -W -s "$work/key.sec" -m "$work/payload.bin" -t "version:1.0.0" >/dev/null
minisign -V -q -p "$work/key.pub" -m "$work/payload.bin" # warm the page cache, fail early

# Prints the wall time in ms of one run of one benchmark of the binary.
one_ms() {
  PLINK_BENCH_PAYLOAD="$work/payload.bin" PLINK_BENCH_SIG="$work/payload.bin.minisig" \
    PLINK_BENCH_PUB="$work/key.pub" "$bench" --benchmark_filter="^$1\$" --benchmark_min_time=0 \
    --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
doc = json.load(sys.stdin)
rows = doc["benchmarks"]
if not rows or rows[0].get("error_occurred"):
    sys.exit("our verifier failed: " + str(rows))
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[rows[0]["time_unit"]]
print("%.3f" % (rows[0]["real_time"] * scale))'
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]}'; }

# The sides take turns, one run each per round (A B C A B C ...), so that a busy machine slows all alike.
tool=() file=() memory=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  minisign -V -q -p "$work/key.pub" -m "$work/payload.bin"
  end=$(date +%s%N)
  tool+=("$(awk -v ns=$(( end - start )) 'BEGIN {printf "%.3f", ns / 1e6}')")
  file+=("$(one_ms BM_VerifyFile)")
  memory+=("$(one_ms BM_VerifyPrehashed)")
done
tool_ms=$(median "${tool[@]}")
file_ms=$(median "${file[@]}")
memory_ms=$(median "${memory[@]}")

echo "50 MB payload, prehashed signature, median of $runs interleaved rounds"
echo "minisign -V (whole process):     $tool_ms ms"
echo "ours, file read + verify:        $file_ms ms"
echo "ours, payload in memory:         $memory_ms ms (the program verifies the downloaded bytes in memory)"
awk -v a="$file_ms" -v b="$tool_ms" 'BEGIN {printf "ratio ours (file) / minisign -V:   %.3f (target <= 1.0)\n", a / b}'
awk -v a="$memory_ms" -v b="$tool_ms" 'BEGIN {printf "ratio ours (memory) / minisign -V: %.3f\n", a / b}'
