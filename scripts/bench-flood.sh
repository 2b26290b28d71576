#!/usr/bin/env bash
# The flood benchmark's one command: Hearthwall and Unbound side by side under floods (unique names
# to a silent upstream, malformed datagrams, unique blocked names, normal traffic to a silent
# upstream) while a probe asks the reserved probe name, on loopback only. Installs what is missing
# (the build's packages, Unbound) without starting Unbound's service, builds HearthwallHelper
# (Release) and the benchmark's own tools, runs bench/flood/flood.sh and prints its table.
#   scripts/bench-flood.sh [BUILD_DIR]        (default build/flood; must run as root)
# Settings: see bench/flood/README.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/flood}
jobs=${FLOOD_JOBS:-$(nproc)}
cd "$root"

[[ $(id -u) -eq 0 ]] || { echo "bench-flood: run as root (it installs packages, pins cores and reads servers' /proc)" >&2; exit 1; }

bash scripts/install-deps.sh
# shellcheck source=../bench/common/bench-lib.sh
source bench/common/bench-lib.sh
bench_install_packages bench-flood unbound dnsutils iproute2 util-linux
bench_ensure_daemon_user

echo "bench-flood: building HearthwallHelper (Release) in $build"
bench_build_helper "$root" "$build" "$jobs"
bench_build_tools "$build/flood-tools" bench/common/{stub_upstream,gen_lists,first_answer}.cpp \
  bench/flood/{flood_drive,app_burst}.cpp

exec bash bench/flood/flood.sh "$build" "$build/helper/HearthwallHelper"
