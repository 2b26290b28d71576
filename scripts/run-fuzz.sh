#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time over its seed corpus.
set -euo pipefail
dir=${1:-build/fuzz}
seconds=${2:-60}
[[ -f fuzz/CMakeLists.txt ]] || exit 0
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHEARTHWALL_TESTS=OFF -DHEARTHWALL_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
for bin in "$dir"/fuzz/*_fuzz; do
  [[ -x "$bin" ]] || continue
  name=$(basename "$bin")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  [[ -d "fuzz/corpus/$name" ]] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  # fuzz/<target>.seconds caps a target's share, so the whole stage stays about two minutes.
  limit=$seconds
  if [[ -f "fuzz/$name.seconds" ]]; then
    cap=$(<"fuzz/$name.seconds")
    (( cap < limit )) && limit=$cap
  fi
  echo "fuzz: $name for ${limit}s"
  "$bin" -max_total_time="$limit" -max_len=4096 -print_final_stats=0 "$corpus" >"$dir/$name.log" 2>&1 \
    || { tail -n 40 "$dir/$name.log"; exit 1; }
done
