#!/usr/bin/env bash
# The peer benchmark's one command: Hearthwall against dnsmasq and Unbound with a 1,000,000-name
# blocklist, on loopback only. Installs what is missing (the build's packages, dnsperf, dnsmasq,
# Unbound) without starting the distribution's dnsmasq or Unbound services, builds HearthwallHelper
# (Release) and the benchmark's own tools, runs bench/peers/peers.sh and prints its table.
#   scripts/bench-peers.sh [BUILD_DIR]        (default build/peers; must run as root)
# Settings: see bench/peers/README.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/peers}
jobs=${PEERS_JOBS:-$(nproc)}
cd "$root"

[[ $(id -u) -eq 0 ]] || { echo "bench-peers: run as root (it installs packages and binds port 53 of 127.0.0.2)" >&2; exit 1; }

bash scripts/install-deps.sh

# dnsmasq-base is Debian's dnsmasq program without its system service; Unbound's package comes with
# one, which must not start (nor stay enabled) and take port 53.
peers_packages=(dnsperf dnsmasq-base unbound dnsutils iproute2 util-linux)
missing=()
for pkg in "${peers_packages[@]}"; do
  [[ $(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true) == "install ok installed" ]] || missing+=("$pkg")
done
if ((${#missing[@]} > 0)); then
  echo "bench-peers: installing ${missing[*]}"
  policy=/usr/sbin/policy-rc.d
  saved=
  if [[ -e $policy ]]; then saved=$(mktemp); cp -p "$policy" "$saved"; fi
  printf '#!/bin/sh\n# Set by bench-peers while it installs packages: start no service.\nexit 101\n' >"$policy"
  chmod 755 "$policy"
  restore_policy() { if [[ -n $saved ]]; then mv "$saved" "$policy"; else rm -f "$policy"; fi; }
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }; then
    restore_policy
    exit 1
  fi
  restore_policy
  if [[ -d /run/systemd/system ]]; then
    systemctl disable --now unbound.service unbound-resolvconf.service >/dev/null 2>&1 || true
  fi
fi

echo "bench-peers: building HearthwallHelper (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEARTHWALL_TESTS=OFF >/dev/null
cmake --build "$build" --target HearthwallHelper -j "$jobs" >/dev/null

tools=$build/peers-tools
mkdir -p "$tools"
for tool in stub_upstream gen_lists first_answer latency_summary; do
  src=bench/common/$tool.cpp
  [[ -f $src ]] || src=bench/peers/$tool.cpp
  if [[ ! -x $tools/$tool || $src -nt $tools/$tool || bench/common/dns_wire.h -nt $tools/$tool ]]; then
    g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -pthread "$src" -o "$tools/$tool"
  fi
done

exec bash bench/peers/peers.sh "$build" "$build/helper/HearthwallHelper"
