#!/usr/bin/env bash
# Runs every Google Benchmark target of a Release build.
set -euo pipefail
build=${1:-build/release}
found=0
for bin in "$build"/bench/*_bench; do
  [[ -x "$bin" ]] || continue
  found=1
  echo "== $(basename "$bin") ($(nproc) cores)"
  "$bin" --benchmark_counters_tabular=true
done
[[ $found -eq 1 ]] || echo "no benchmarks built"
