#!/usr/bin/env bash
# Hearthwall against the resolvers households filter with today (dnsmasq, Unbound) and against
# dnsdist, the ceiling of a forwarding proxy, on loopback only, in one run. Expects the tools built
# (see scripts/bench-peers.sh, which builds everything and calls this); every server it starts runs
# under first_answer, which stops it when this script ends.
#
#   bench/peers/peers.sh BUILD_DIR HELPER_BINARY
#
# Environment (defaults in brackets): PEERS_DURATION seconds per dnsperf run [5], PEERS_ROUNDS
# rounds over every server and query set [5], PEERS_NAMES listed names [1000000], PEERS_UNIQUE
# unique allowed names [400000 per server and round], PEERS_OUTSTANDING dnsperf -q [100],
# PEERS_PACED_RATE queries/s of the paced blocked run [10000], PEERS_OUT work folder
# [BUILD_DIR/peers-run], PEERS_SERVERS servers to run ["hearthwall dnsmasq unbound dnsdist"].
set -euo pipefail

build=$(realpath "$1")
helper=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools=$build/peers-tools
out=${PEERS_OUT:-$build/peers-run}
duration=${PEERS_DURATION:-5}
rounds=${PEERS_ROUNDS:-5}
names=${PEERS_NAMES:-1000000}
outstanding=${PEERS_OUTSTANDING:-100}
paced_rate=${PEERS_PACED_RATE:-10000}
paced_duration=3
servers=" ${PEERS_SERVERS:-hearthwall dnsmasq unbound dnsdist} "
# Every server's unique run gets names no earlier run asked: enough for about 80,000 q/s for 5 s
# each, so that only the fastest (dnsdist) comes back to names of its own run.
server_count=$(wc -w <<<"$servers")
unique=${PEERS_UNIQUE:-$((400000 * rounds * server_count))}
upstream=127.0.0.2
tarpit=127.0.0.2:8443
list_url="https://$tarpit/adult.txt"
blocked_answer=0.0.0.0
stub_answer=198.51.100.7

say() { printf '[peers] %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# shellcheck source=../common/bench-lib.sh
source "$here/../common/bench-lib.sh"
bench_cpu_layout
trap bench_stop_children EXIT
trap 'exit 130' INT TERM

# --- inputs ---------------------------------------------------------------------------------
rm -rf "$out"
mkdir -p "$out"
say "generating $names listed names and the query files"
"$tools/gen_lists" --out "$out/gen" --names "$names" --unique "$unique" --list-url "$list_url" --upstream "$upstream" >&2
{ read -r blocked_probe; read -r allowed_probe; } <"$out/gen/probe-names.txt"
results=$out/results.tsv
: >"$results"
# record SERVER FIGURE VALUE [ROUND]: one line of results.tsv. Figures measured in every round
# carry the round, so the table can pair the servers' figures of one round.
record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:-}" >>"$results"; }
record run paced_rate "$paced_rate"
record run nproc "$(nproc)"
record run load_before "$(cut -d' ' -f1-3 /proc/loadavg)"

# --- the stub upstream ----------------------------------------------------------------------
if ss -Hlnu | awk '{print $4}' | grep -qE '^(127\.0\.0\.2|0\.0\.0\.0|\*|\[::\]):53$'; then
  die "something already listens on UDP port 53 of $upstream; stop it first"
fi
bench_start_stub "$tools" "$out/stub.log" --address "$upstream" --port 53 --tarpit "$tarpit" --answer "$stub_answer" ||
  die "no stub upstream"

# What the cores did during a run, from /proc/stat: "busy total" in clock ticks summed over the
# cores of a list like "2,3" (busy: all but idle and I/O wait; guest time is already in user).
cores_ticks() {
  awk -v list=" $(bench_expand_cpus "$1") " '$1 ~ /^cpu[0-9]+$/ && index(list, " " substr($1, 4) " ") {
    t = 0; for (i = 2; i <= 9; i++) t += $i
    busy += t - $5 - $6; total += t
  } END { print busy + 0, total + 0 }' /proc/stat
}
# A server's CPU time (user + system, all threads) in clock ticks: the process and its children,
# since Hearthwall started as root serves from a forked child. The servers' command names hold no
# blanks, so the fields of /proc/PID/stat are where they seem.
process_ticks() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v pid="$1" '$1 == pid || $4 == pid { t += $14 + $15 } END { print t + 0 }'
}

# One dnsperf run: records qps, latency and losses for server $1 under figure name $2 ("paced"
# runs the blocked names at a fixed household-scale rate instead of as fast as the server goes),
# and where the CPU went meanwhile: the server's own share of its cores, everyone else's share of
# them (another developer's compiler, the kernel's softirq work), and how busy dnsperf's cores
# were (near 100 %, the load generator, not the server, set the rate). Every round adds one value
# per figure; the table takes the median and the range (losses: the sum).
drive() {
  local server=$1 set=$2 port=$3 target=${4:-127.0.0.1} round=${5:-1} pid=${6:-} cores=${7:-$server_cpus} file=$2 limits log
  log=$out/dnsperf-$server-$set-$round.txt
  limits=(-l "$duration" -q "$outstanding")
  if [[ $set == paced ]]; then file=blocked; limits=(-l "$paced_duration" -q "$outstanding" -Q "$paced_rate"); fi
  # Each server's run of unique names gets names no earlier run asked for.
  if [[ $set == unique && $server != stub ]]; then
    file=unique-part-$(printf '%03d' "$unique_slice")
    unique_slice=$((unique_slice + 1))
  fi
  local server_before client_before own_before
  server_before=$(cores_ticks "$cores"); client_before=$(cores_ticks "$client_cpus")
  own_before=$( [[ -n $pid ]] && process_ticks "$pid" || echo 0)
  taskset -c "$client_cpus" dnsperf -s "$target" -p "$port" -d "$out/gen/queries-$file.txt" "${limits[@]}" \
    -c $((client_threads * 2)) -T "$client_threads" -t 2 -v 2>&1 |
    taskset -c "$client_cpus" "$tools/latency_summary" >"$log"
  local server_after client_after own_after
  server_after=$(cores_ticks "$cores"); client_after=$(cores_ticks "$client_cpus")
  own_after=$( [[ -n $pid ]] && process_ticks "$pid" || echo 0)
  local cpu_own cpu_others cpu_client
  read -r cpu_own cpu_others cpu_client < <(awk -v sb="$server_before" -v sa="$server_after" -v cb="$client_before" \
    -v ca="$client_after" -v ob="$own_before" -v oa="$own_after" 'BEGIN {
      split(sb, b); split(sa, a); split(cb, c); split(ca, d)
      total = a[2] - b[2]; own = oa - ob; busy = a[1] - b[1]
      others = busy - own; if (others < 0) others = 0
      printf "%.1f %.1f %.1f\n", (total > 0 ? 100 * own / total : 0), (total > 0 ? 100 * others / total : 0),
        (d[2] > c[2] ? 100 * (d[1] - c[1]) / (d[2] - c[2]) : 0) }')
  local qps avg lost sent p99
  qps=$(awk '/Queries per second/{print $4}' "$log")
  avg=$(awk '/Average Latency/{printf "%.3f", $4 * 1000}' "$log")
  lost=$(awk '/Queries lost/{print $3}' "$log")
  sent=$(awk '/Queries sent/{print $3}' "$log")
  p99=$(awk '/^latency_p99_ms/{print $2}' "$log")
  [[ -n $qps ]] || die "dnsperf against $server ($set) printed no statistics; see $log"
  record "$server" "$set.qps" "$qps" "$round"
  record "$server" "$set.avg_ms" "$avg" "$round"
  record "$server" "$set.p99_ms" "$p99" "$round"
  record "$server" "$set.lost" "$lost" "$round"
  record "$server" "$set.sent" "$sent" "$round"
  record "$server" "$set.cpu_own" "$cpu_own" "$round"
  record "$server" "$set.cpu_others" "$cpu_others" "$round"
  record "$server" "$set.cpu_client" "$cpu_client" "$round"
  say "  round $round, $server $set: $(printf '%.0f' "$qps") q/s, avg $avg ms, p99 $p99 ms, lost $lost;" \
    "CPU of its cores: own $cpu_own %, others $cpu_others %; dnsperf's cores $cpu_client % busy"
}

say "cores: stub $stub_cpus, servers $server_cpus, dnsperf $client_cpus; $server_threads server threads"
say "measuring the stub upstream alone"
drive stub unique 53 "$upstream" 1 "$stub_pid" "$stub_cpus"

# A server's resident memory, threads and peak resident memory: the process and its children
# summed, since Hearthwall started as root serves from a forked child (pages they share count
# twice, so Hearthwall's figure is an upper bound).
tree_status() {
  local pid
  for pid in "$1" $({ cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v pid="$1" '$4 == pid { print $1 }'); do
    cat "/proc/$pid/status" 2>/dev/null || true
  done | awk -v key="$2" '$1 == key ":" { t += $2 } END { print t + 0 }'
}
rss_kb() { tree_status "$1" VmRSS; }

declare -A port_of pid_of supervisor_of

# start NAME COMMAND... (the command listens on ${port_of[NAME]}): starts a server under
# first_answer, records its start-up time and resident memory at its first blocked answer, and
# checks that it forwards an allowed name.
start() {
  local name=$1 port=${port_of[$1]}
  shift
  local started=$out/$name.result
  bench_start_server "$tools" "$port" "$blocked_probe" "$blocked_answer" "$server_cpus" "$started" "$out/$name.log" \
    -- "$@" || die "$name did not start"
  supervisor_of[$name]=$started_supervisor
  local pid=$started_pid
  pid_of[$name]=$pid
  record "$name" startup_ms "$started_ms"
  record "$name" rss_loaded_kb "$(rss_kb "$pid")"
  record "$name" threads "$(tree_status "$pid" Threads)"
  say "$name: first blocked answer after $started_ms ms, RSS $(rss_kb "$pid") kB"
  local answer
  answer=$(dig +short +tries=1 +time=2 -p "$port" @127.0.0.1 "$allowed_probe" A || true)
  [[ $answer == "$stub_answer" ]] || die "$name does not forward allowed names (got '$answer')"
}

stop() {
  kill "${supervisor_of[$1]}" 2>/dev/null || true
  wait "${supervisor_of[$1]}" 2>/dev/null || true
}

wanted() { [[ $servers == *" $1 "* ]]; }
running=()

# --- Hearthwall -----------------------------------------------------------------------------
if wanted hearthwall; then
  # First with the cached list two days old, so the daemon starts a download at once and the
  # download hangs (the list address is the stub's tarpit): answering must not wait for it.
  say "Hearthwall ($helper)"
  cp -a "$out/gen/state" "$out/hearthwall-stale"
  stale=$(awk -v now="$(date +%s.%N)" 'BEGIN{printf "%.3f", now - 978307200 - 172800}')
  printf '{"url":"%s","lastUpdated":%s,"domainCount":%s}' "$list_url" "$stale" "$names" \
    >"$out/hearthwall-stale/blocklists/adult.json"
  port_of[hearthwall-stale]=$(bench_free_port)
  start hearthwall-stale "$helper" --state-dir "$out/hearthwall-stale" --dns-port "${port_of[hearthwall-stale]}" \
    --socket "$out/hearthwall-stale-socket/helper.sock" --dns-host 127.0.0.1
  stop hearthwall-stale

  # Then the measured one: a fresh state directory with the list freshly cached.
  cp -a "$out/gen/state" "$out/hearthwall-state"
  port_of[hearthwall]=$(bench_free_port)
  start hearthwall "$helper" --state-dir "$out/hearthwall-state" --dns-port "${port_of[hearthwall]}" \
    --socket "$out/hearthwall-socket/helper.sock" --dns-host 127.0.0.1
  running+=(hearthwall)
fi

# --- dnsmasq: the list as address= lines, cache off -----------------------------------------
if wanted dnsmasq; then
  say "dnsmasq ($(dnsmasq --version | head -1))"
  port_of[dnsmasq]=$(bench_free_port)
  sed -e "s|@PORT@|${port_of[dnsmasq]}|" -e "s|@UPSTREAM@|$upstream|" -e "s|@LIST@|$out/gen/dnsmasq-list.conf|" \
    -e "s|@LOG@|$out/dnsmasq-queries.log|" "$here/dnsmasq.conf.in" >"$out/dnsmasq.conf"
  start dnsmasq dnsmasq --keep-in-foreground --conf-file="$out/dnsmasq.conf"
  running+=(dnsmasq)
fi

# --- Unbound: the list as always_null local zones, caches off, forwarding to the stub -------
if wanted unbound; then
  say "Unbound ($(unbound -V | head -1))"
  port_of[unbound]=$(bench_free_port)
  sed -e "s|@PORT@|${port_of[unbound]}|" -e "s|@UPSTREAM@|$upstream|" -e "s|@LIST@|$out/gen/unbound-list.conf|" \
    -e "s|@THREADS@|$server_threads|" -e "s|@DIR@|$out|" "$here/../common/unbound.conf.in" >"$out/unbound.conf"
  unbound-checkconf "$out/unbound.conf" >/dev/null || die "unbound configuration refused"
  start unbound unbound -d -c "$out/unbound.conf"
  running+=(unbound)
fi

# --- dnsdist: the list in one suffix-match node answered 0.0.0.0, no packet cache, 8 backend
# sockets: the fixed-source-port ceiling of a forwarding proxy, not a like-for-like peer ---------
if wanted dnsdist; then
  say "dnsdist ($(dnsdist --version 2>/dev/null | head -1))"
  port_of[dnsdist]=$(bench_free_port)
  sed -e "s|@PORT@|${port_of[dnsdist]}|" -e "s|@UPSTREAM@|$upstream|" -e "s|@LIST@|$out/gen/dnsdist-list.txt|" \
    -e "s|@THREADS@|$server_threads|" "$here/dnsdist.conf.in" >"$out/dnsdist.conf"
  dnsdist --check-config -C "$out/dnsdist.conf" >/dev/null || die "dnsdist configuration refused"
  start dnsdist dnsdist --supervised --disable-syslog -C "$out/dnsdist.conf"
  running+=(dnsdist)
fi

unique_slice=0
split -a 3 -d -n "l/$((rounds * ${#running[@]}))" "$out/gen/queries-unique.txt" "$out/gen/queries-unique-part-"
for part in "$out"/gen/queries-unique-part-*; do mv "$part" "$part.txt"; done

# --- the load: rounds of every query set against every server in turn (the order rotating), so
# a change in the machine's background load touches all of them alike; the others wait idle ---
for ((round = 1; round <= rounds; round++)); do
  record run round_load "$(cut -d' ' -f1 /proc/loadavg)" "$round"
  for set in blocked paced unique repeat; do
    count=${#running[@]}
    for ((i = 0; i < count; i++)); do
      server=${running[$(((i + round - 1) % count))]}
      drive "$server" "$set" "${port_of[$server]}" 127.0.0.1 "$round" "${pid_of[$server]}"
    done
  done
done
record run load_after "$(cut -d' ' -f1-3 /proc/loadavg)"
for server in "${running[@]}"; do
  record "$server" rss_after_kb "$(rss_kb "${pid_of[$server]}")"
  record "$server" hwm_kb "$(tree_status "${pid_of[$server]}" VmHWM)"
  stop "$server"
done

# --- the table ------------------------------------------------------------------------------
cat >"$out/settings.txt" <<EOF
listed names $names; $rounds rounds of dnsperf, $duration s per run (paced: $paced_duration s at $paced_rate q/s), -q $outstanding outstanding,
$client_threads threads on cores $client_cpus; servers on cores $server_cpus ($server_threads threads for Hearthwall and Unbound,
$server_threads listener threads and 8 backend sockets for dnsdist); stub upstream $upstream:53 on cores $stub_cpus;
$unique unique allowed names, $((unique / (rounds * ${#running[@]}))) per run
EOF
"$here/table.sh" "$results" "$out/settings.txt" | tee "$out/table.txt"
