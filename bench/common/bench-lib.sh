# Shell pieces the loopback benchmarks share (sourced, not run): installing the peers' Debian
# packages without starting their services, building the Release daemon and the benchmarks' own
# tools, laying out the cores, and finding a free port. Each function says what it sets or prints.

# bench_install_packages WHO PACKAGE...: installs the missing packages from Debian. A policy-rc.d
# is in place during the install so that no system service starts, and Unbound's and dnsdist's
# services (which would take port 53) are disabled afterwards where systemd runs. WHO prefixes the
# messages.
bench_install_packages() {
  local who=$1 pkg
  shift
  local missing=()
  for pkg in "$@"; do
    [[ $(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true) == "install ok installed" ]] || missing+=("$pkg")
  done
  ((${#missing[@]} > 0)) || return 0
  echo "$who: installing ${missing[*]}"
  local policy=/usr/sbin/policy-rc.d saved=
  if [[ -e $policy ]]; then saved=$(mktemp); cp -p "$policy" "$saved"; fi
  printf '#!/bin/sh\n# Set by %s while it installs packages: start no service.\nexit 101\n' "$who" >"$policy"
  chmod 755 "$policy"
  local status=0
  DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
    status=1
  if [[ -n $saved ]]; then mv "$saved" "$policy"; else rm -f "$policy"; fi
  ((status == 0)) || return 1
  if [[ -d /run/systemd/system ]]; then
    systemctl disable --now unbound.service unbound-resolvconf.service dnsdist.service >/dev/null 2>&1 || true
  fi
}

# The daemon, started as root, serves as its own system user; make it when missing, as make run does.
bench_ensure_daemon_user() {
  getent passwd hearthwall-dns >/dev/null ||
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin hearthwall-dns
}

# bench_copy_state SOURCE DEST: a copy of a prepared state folder for one daemon start, owned by
# the user the daemon serves as. A root start hands over only the state folder itself (walking a
# tree the serving user can change is unsafe), so files root prepared would stay unreadable to it:
# the list would never load and no name would be blocked.
bench_copy_state() {
  cp -a "$1" "$2"
  chown -R hearthwall-dns:hearthwall-dns "$2"
}

# bench_build_helper ROOT BUILD JOBS: configures BUILD as a Release build without tests and builds
# HearthwallHelper there (BUILD/helper/HearthwallHelper).
bench_build_helper() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEARTHWALL_TESTS=OFF >/dev/null
  cmake --build "$2" --target HearthwallHelper -j "$3" >/dev/null
}

# bench_build_tools OUT SOURCE.cpp...: compiles each single-file tool into OUT (named after its
# source) with g++ -O2, when it is missing or older than its source or a header of bench/common.
bench_build_tools() {
  local out=$1 src tool header stale
  shift
  local common
  common=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  mkdir -p "$out"
  for src in "$@"; do
    tool=$out/$(basename "$src" .cpp)
    stale=0
    [[ ! -x $tool || $src -nt $tool ]] && stale=1
    for header in "$common"/*.h "$(dirname "$src")"/*.h; do
      [[ -f $header && $header -nt $tool ]] && stale=1
    done
    if ((stale)); then
      g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -pthread -I"$common" "$src" -o "$tool"
    fi
  done
}

bench_expand_cpus() {  # "0-3,6" -> "0 1 2 3 6"
  local part parts
  IFS=, read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done | tr '\n' ' '
}
bench_join_cpus() { local IFS=,; echo "$*"; }

# bench_cpu_layout: the stub upstream, the servers and the load on disjoint cores where the
# machine allows. Sets stub_cpus, server_cpus, client_cpus (lists like "4,5,6,7"), stub_threads,
# client_threads and server_threads (the servers' cores, two at least: Hearthwall's event loop
# runs one thread per core it may run on, and Unbound is given the same number).
bench_cpu_layout() {
  local cpus n
  read -ra cpus <<<"$(bench_expand_cpus "$(awk '/^Cpus_allowed_list/{print $2}' /proc/self/status)")"
  n=${#cpus[@]}
  if ((n >= 8)); then
    stub_cpus=$(bench_join_cpus "${cpus[@]:0:2}"); server_cpus=$(bench_join_cpus "${cpus[@]:2:2}")
    client_cpus=$(bench_join_cpus "${cpus[@]:4:4}"); stub_threads=2; client_threads=4
  elif ((n >= 4)); then
    stub_cpus=${cpus[0]}; server_cpus=$(bench_join_cpus "${cpus[@]:1:2}")
    client_cpus=$(bench_join_cpus "${cpus[@]:3}"); stub_threads=1; client_threads=$((n - 3))
  elif ((n >= 2)); then
    stub_cpus=${cpus[0]}; server_cpus=${cpus[1]}; client_cpus=${cpus[0]}; stub_threads=1; client_threads=1
  else
    stub_cpus=${cpus[0]}; server_cpus=${cpus[0]}; client_cpus=${cpus[0]}; stub_threads=1; client_threads=1
  fi
  server_threads=$(bench_expand_cpus "$server_cpus" | wc -w)
  ((server_threads < 2)) && server_threads=2
  return 0
}

# bench_free_port [TAKEN...]: prints a UDP and TCP port nobody listens on, on any address, and
# that is none of the TAKEN ports (handed out earlier but not bound yet); fails when none of 200
# tries is free. The tries come in a fixed order, so runs are alike.
bench_free_port() {
  local port used
  used=$(ss -Hlnu; ss -Hlnt)
  for port in $(shuf -i 20000-39999 -n 200 --random-source=<(yes)); do
    [[ " $* " == *" $port "* ]] && continue
    grep -qE "[:.]$port\b" <<<"$used" || { echo "$port"; return 0; }
  done
  echo "no free port found" >&2
  return 1
}

# bench_children_of PID: the ids of PID's child processes, one a line. The servers' command names
# hold no blanks, so the fields of /proc/PID/stat are where they seem.
bench_children_of() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v pid="$1" '$4 == pid { print $1 }'
}

# A command prefix for the servers and the stub that bench_start_server and bench_start_stub start
# (peers.sh: a session and a priority of their own); empty, they start as they are.
bench_priority=()
# Seconds after which the servers and the stub stop by themselves, should the benchmark's own
# ending never reach them. A benchmark whose run can take longer sets it first (peers.sh does: on
# a busy machine its five rounds took 55 minutes, and servers stopped after 25 left two of them
# without a server to measure).
bench_lifetime=1800

# Everything a benchmark starts in the background goes into bench_children, so that
# bench_stop_children (run it from an EXIT trap) stops it however the benchmark ends.
bench_children=()
bench_stop_children() {
  local pid
  for pid in "${bench_children[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${bench_children[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# bench_start_server TOOLS PORT NAME EXPECT CPUS RESULT LOG -- COMMAND...: starts COMMAND pinned to
# CPUS under first_answer (from TOOLS), which polls NAME on 127.0.0.1:PORT until an answer holds
# EXPECT and then supervises the server until it is killed. Waits for the result; sets
# started_supervisor (add it to bench_children, kill it to stop the server), started_pid (the
# server) and started_ms (start to first answer). Fails, with the reason on stderr, when the server
# did not answer.
bench_start_server() {
  local tools=$1 port=$2 name=$3 expect=$4 cpus=$5 result=$6 log=$7
  shift 8
  rm -f "$result"
  "$tools/first_answer" --port "$port" --name "$name" --expect "$expect" --result "$result" \
    --log "$log" --cpus "$cpus" --timeout 300 --lifetime "$bench_lifetime" -- "${bench_priority[@]}" "$@" &
  started_supervisor=$!
  bench_children+=("$started_supervisor")
  for _ in $(seq 6000); do [[ -f $result ]] && break; sleep 0.05; done
  started_pid=$(awk '/^pid/{print $2}' "$result" 2>/dev/null)
  started_ms=$(awk '/^startup_ms/{print $2}' "$result" 2>/dev/null)
  if [[ -z $started_ms ]]; then
    echo "$(basename "$1"): $(grep '^error' "$result" 2>/dev/null || echo "no start-up result"); see $log" >&2
    return 1
  fi
}

# bench_start_stub TOOLS LOG ARGUMENT...: starts stub_upstream (from TOOLS) with the arguments,
# pinned to stub_cpus with stub_threads threads and bench_lifetime seconds to live, its output in LOG, and
# waits until it serves. Sets stub_pid (also in bench_children); fails, with the log on stderr,
# when it does not start.
bench_start_stub() {
  local tools=$1 log=$2
  shift 2
  taskset -c "$stub_cpus" "${bench_priority[@]}" "$tools/stub_upstream" --threads "$stub_threads" --lifetime "$bench_lifetime" "$@" >"$log" 2>&1 &
  stub_pid=$!
  bench_children+=("$stub_pid")
  for _ in $(seq 100); do grep -q serving "$log" 2>/dev/null && return 0; sleep 0.05; done
  echo "stub upstream did not start: $(cat "$log")" >&2
  return 1
}
