#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time over its seed corpus.
#   scripts/run-fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]     (defaults build/fuzz and 20)
# The time is per target, so the stage grows with the number of targets: at 20 s each, seven
# targets take about two and a half minutes. A finding stops the run; its reproducer lands in BUILD_DIR as
# <target>-crash-<hash> (or -timeout-, -leak-, -oom-), to replay with `BUILD_DIR/fuzz/<target> FILE`.
set -euo pipefail
dir=${1:-build/fuzz}
seconds=${2:-20}
jobs=${JOBS:-$(nproc)}
[[ -f fuzz/CMakeLists.txt ]] || exit 0
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHEARTHWALL_TESTS=OFF -DHEARTHWALL_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null
for bin in "$dir"/fuzz/*_fuzz; do
  [[ -x "$bin" ]] || continue
  name=$(basename "$bin")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  [[ -d "fuzz/corpus/$name" ]] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s"
  # One input taking 25 s is a hang worth reporting, not a slow machine.
  "$bin" -max_total_time="$seconds" -max_len=4096 -timeout=25 -print_final_stats=0 \
    -artifact_prefix="$dir/$name-" "$corpus" >"$dir/$name.log" 2>&1 \
    || { tail -n 40 "$dir/$name.log"; exit 1; }
done
