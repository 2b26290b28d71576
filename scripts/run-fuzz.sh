#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time over its seed corpus.
#   scripts/run-fuzz.sh [BUILD_DIR] [SECONDS_PER_TARGET]     (defaults build/fuzz and 20)
# WERROR=ON in the environment makes every compiler warning an error; `make test` (and so CI)
# leaves it off here, as clang warns of what GCC allows in sd-bus's macros (see the Makefile).
# The time is per target, so the stage grows with the number of targets: at 20 s each, eight
# targets take about three minutes. A finding stops the run; its reproducer lands in BUILD_DIR as
# <target>-crash-<hash> (or -timeout-, -leak-, -oom-), to replay with `BUILD_DIR/fuzz/<target> FILE`.
set -euo pipefail
dir=${1:-build/fuzz}
seconds=${2:-20}
jobs=${JOBS:-$(nproc)}
[[ -f fuzz/CMakeLists.txt ]] || exit 0

# The largest input each target is given: the most its parser is ever handed, so that work that
# grows faster than the input shows up as a timeout. Two limits are too large for a 20 s run of
# the instrumented build (ASan, UBSan, coverage), where even a linear parser spends about half a
# microsecond a byte and a parsed document takes some hundred bytes of memory a byte of text: a
# 32 MiB configuration would take most of the run for one execution and pass libFuzzer's 2 GiB
# memory limit, and a 64 MiB list would hit the 25 s timeout by itself. Those two run at 4 MiB,
# where one execution takes a second or two and quadratic work already takes minutes.
declare -A max_len=(
  [dns_message_fuzz]=65535         # a DNS message over TCP (2-byte length prefix)
  [mdns_response_fuzz]=9000        # the multicast DNS receive buffer
  [ubus_reply_fuzz]=1048577        # the status byte, then the ubus client's 1 MiB reply cap
  [att_gateway_fuzz]=4194304       # the gateway client's 4 MiB page cap
  [blocklist_parser_fuzz]=4194304  # downloads are capped at 64 MiB: see above
  [helper_documents_fuzz]=4194304  # configurations are capped at 32 MiB: see above
  [helper_request_fuzz]=4194309    # the 5-byte header, then the same document
  [query_log_buckets_fuzz]=65536   # a bucket's record: a page holds a few dozen names
)

# A quarter of each target's time goes to the large seeds (fuzz/large-seeds.sh), the rest to the
# corpus of small inputs. They are kept apart because a libFuzzer corpus holding megabyte inputs
# spends nearly all its time mutating them: the small inputs' executions drop from thousands a
# second to tens. The large run starts from fresh copies each time, so what it finds does not
# pile up into ever longer start-ups.
large_seconds=$(( seconds >= 8 ? seconds / 4 : 1 ))
small_seconds=$(( seconds - large_seconds > 0 ? seconds - large_seconds : 1 ))

CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DHEARTHWALL_TESTS=OFF -DHEARTHWALL_FUZZ=ON -DHEARTHWALL_WERROR="${WERROR:-OFF}" >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null
# Inputs near the limits are made here rather than kept in git.
bash fuzz/large-seeds.sh "$dir/large"

# fuzz NAME SECONDS CORPUS...: one libFuzzer run; a finding prints the end of its log and stops.
fuzz() {
  local name=$1 time=$2
  shift 2
  local options=(-max_total_time="$time" -max_len="${max_len[$name]:-4096}")
  # Each format's tokens (keys, markers, entities, record types), which the mutations would be
  # slow to stumble on.
  [[ -f "fuzz/dicts/$name.dict" ]] && options+=(-dict="fuzz/dicts/$name.dict")
  # One input taking 25 s is a hang worth reporting, not a slow machine.
  "$dir/fuzz/$name" "${options[@]}" -timeout=25 -print_final_stats=0 -artifact_prefix="$dir/$name-" "$@" \
    >>"$dir/$name.log" 2>&1 || { tail -n 40 "$dir/$name.log"; exit 1; }
}

for bin in "$dir"/fuzz/*_fuzz; do
  [[ -x "$bin" ]] || continue
  name=$(basename "$bin")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  [[ -d "fuzz/corpus/$name" ]] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "fuzz: $name for ${seconds}s (inputs up to ${max_len[$name]:-4096} bytes)"
  : >"$dir/$name.log"
  if [[ -d "$dir/large/$name" ]]; then
    rm -rf "$dir/large-run/$name" && mkdir -p "$dir/large-run/$name"
    cp "$dir/large/$name"/* "$dir/large-run/$name"/
    fuzz "$name" "$large_seconds" "$dir/large-run/$name"
    fuzz "$name" "$small_seconds" "$corpus"
  else
    fuzz "$name" "$seconds" "$corpus"
  fi
done
