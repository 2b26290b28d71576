#!/usr/bin/env bash
# The peer benchmark's one command: Hearthwall against dnsmasq, Unbound and dnsdist with a
# 1,000,000-name blocklist, on loopback only. Installs what is missing (the build's packages,
# dnsperf, dnsmasq, Unbound, dnsdist) without starting the distribution's services, builds
# HearthwallHelper (Release) and the benchmark's own tools, runs bench/peers/peers.sh and prints
# its table.
#   scripts/bench-peers.sh [BUILD_DIR]        (default build/peers; must run as root)
# Settings: see bench/peers/README.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/peers}
jobs=${PEERS_JOBS:-3}
cd "$root"

[[ $(id -u) -eq 0 ]] || { echo "bench-peers: run as root (it installs packages and binds port 53 of 127.0.0.2)" >&2; exit 1; }

bash scripts/install-deps.sh

# shellcheck source=../bench/common/bench-lib.sh
source bench/common/bench-lib.sh
# dnsmasq-base is Debian's dnsmasq program without its system service; Unbound's and dnsdist's
# packages come with one, which must not start (nor stay enabled) and take port 53. sqlite3 writes
# the query log of the statistics after a start.
bench_install_packages bench-peers dnsperf dnsmasq-base unbound dnsdist dnsutils iproute2 util-linux sqlite3
bench_ensure_daemon_user

echo "bench-peers: building HearthwallHelper (Release) in $build"
bench_build_helper "$root" "$build" "$jobs"
bench_build_tools "$build/peers-tools" bench/common/{stub_upstream,gen_lists,first_answer}.cpp bench/peers/{latency_summary,wake_probe,udp_echo,page_load,busy_load,query_stats}.cpp

exec bash bench/peers/peers.sh "$build" "$build/helper/HearthwallHelper"
