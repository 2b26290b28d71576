#!/usr/bin/env bash
# Hearthwall against the resolvers households filter with today (dnsmasq, Unbound) and against
# dnsdist, the ceiling of a forwarding proxy, on loopback only, in one run. Expects the tools built
# (see scripts/bench-peers.sh, which builds everything and calls this); every server it starts runs
# under first_answer, which stops it when this script ends.
#
#   bench/peers/peers.sh BUILD_DIR HELPER_BINARY
#
# Environment (defaults in brackets): PEERS_DURATION seconds per saturating dnsperf run [5],
# PEERS_ROUNDS rounds over every server and query set [5], PEERS_NAMES listed names [1000000],
# PEERS_UNIQUE unique allowed names [400000 per server and round], PEERS_OUTSTANDING dnsperf -q of
# the blocked runs [500], PEERS_FORWARD_OUTSTANDING dnsperf -q of the forwarded runs [100],
# PEERS_CLIENTS dnsperf -c [128], PEERS_PACED_RATES paced blocked runs in queries/s ["10000 50000"],
# PEERS_PACED_SECONDS seconds of each paced run [6], PEERS_PACED_PASSES paced runs per server, rate
# and round [2], PEERS_FAMILY_RATES a household's paces, blocked and allowed names ["200 2000"],
# PEERS_FAMILY_SECONDS seconds of each of those runs [6], PEERS_STEP_SECONDS seconds of each run of the
# loss-free search [2], PEERS_SEARCH_STEPS its runs at most [6], PEERS_NICE the benchmark's
# priority [-19; empty: the machine's default], PEERS_OUT work folder [BUILD_DIR/peers-run],
# PEERS_SERVERS servers to run ["hearthwall dnsmasq unbound dnsdist"], PEERS_SETS query sets of each
# round ["blocked paced family unique repeat"], PEERS_PAGE_BURSTS bursts of the page load [10],
# PEERS_BACKGROUND busy workers beside the runs [0], PEERS_BACKGROUND_CORES where they run
# [others: every core but the servers'; all: the servers' too].
set -euo pipefail

build=$(realpath "$1")
helper=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools=$build/peers-tools
out=${PEERS_OUT:-$build/peers-run}
duration=${PEERS_DURATION:-5}
rounds=${PEERS_ROUNDS:-5}
names=${PEERS_NAMES:-1000000}
outstanding=${PEERS_OUTSTANDING:-500}
forward_outstanding=${PEERS_FORWARD_OUTSTANDING:-100}
clients=${PEERS_CLIENTS:-128}
read -ra paced_rates <<<"${PEERS_PACED_RATES:-10000 50000}"
paced_duration=${PEERS_PACED_SECONDS:-6}
paced_passes=${PEERS_PACED_PASSES:-2}
read -ra family_rates <<<"${PEERS_FAMILY_RATES:-200 2000}"
family_duration=${PEERS_FAMILY_SECONDS:-6}
step_seconds=${PEERS_STEP_SECONDS:-2}
search_steps=${PEERS_SEARCH_STEPS:-6}
nice_value=${PEERS_NICE--19}
# A run counts as loss-free below this share of its queries lost (0.1 %).
loss_limit=0.001
servers=" ${PEERS_SERVERS:-hearthwall dnsmasq unbound dnsdist} "
read -ra sets <<<"${PEERS_SETS-blocked paced family unique repeat}"
page_bursts=${PEERS_PAGE_BURSTS:-10}
background=${PEERS_BACKGROUND:-0}
background_cores=${PEERS_BACKGROUND_CORES:-others}
[[ $background =~ ^[0-9]+$ ]] || { echo "PEERS_BACKGROUND: a number of workers, not '$background'" >&2; exit 1; }
[[ $background_cores == others || $background_cores == all ]] ||
  { echo "PEERS_BACKGROUND_CORES: others or all, not '$background_cores'" >&2; exit 1; }
# Checked before anything starts: an unknown set would otherwise fail minutes in, at its first run.
for set in "${sets[@]}"; do
  [[ $set =~ ^(blocked|paced|family|unique|repeat)$ ]] ||
    { echo "PEERS_SETS: blocked, paced, family, unique or repeat, not '$set'" >&2; exit 1; }
done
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
# Every server, the stub and dnsperf run ahead of the machine's other work (see prioritized.sh), so
# that another developer's build on the same cores does not set the figures.
priority=()
[[ -n $nice_value ]] && priority=(setsid bash "$here/../common/prioritized.sh" "$nice_value")
bench_priority=("${priority[@]}")
# Long enough for every round on a busy machine (a round took about 10 minutes there), with an
# hour to spare.
bench_lifetime=$((3600 + rounds * 900))
# Servers stopped with SIGSTOP while another is measured (see serve_alone): resumed before they
# are told to stop, however the benchmark ends.
declare -A paused=()
resume_paused() {
  local name
  for name in "${!paused[@]}"; do signal_tree CONT "${paused[$name]}"; done
  paused=()
}
trap 'resume_paused; bench_stop_children' EXIT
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
record run paced_rates "${paced_rates[*]}"
record run family_rates "${family_rates[*]}"
record run nproc "$(nproc)"
record run load_before "$(cut -d' ' -f1-3 /proc/loadavg)"
record run background "$background"
record run page_bursts "$page_bursts"

# --- the stub upstream ----------------------------------------------------------------------
if ss -Hlnu | awk '{print $4}' | grep -qE '^(127\.0\.0\.2|0\.0\.0\.0|\*|\[::\]):53$'; then
  die "something already listens on UDP port 53 of $upstream; stop it first"
fi
bench_start_stub "$tools" "$out/stub.log" --address "$upstream" --port 53 --tarpit "$tarpit" --answer "$stub_answer" ||
  die "no stub upstream"

# What the cores did during a run, from /proc/stat: "busy total softirq" in clock ticks summed over
# the cores of a list like "2,3" (busy: all but idle and I/O wait; guest time is already in user).
cores_ticks() {
  awk -v list=" $(bench_expand_cpus "$1") " '$1 ~ /^cpu[0-9]+$/ && index(list, " " substr($1, 4) " ") {
    t = 0; for (i = 2; i <= 9; i++) t += $i
    busy += t - $5 - $6; total += t; softirq += $7 + $8
  } END { print busy + 0, total + 0, softirq + 0 }' /proc/stat
}
# A server's CPU time (user + system, all threads) in clock ticks: the process and its children,
# since Hearthwall started as root serves from a forked child. The servers' command names hold no
# blanks, so the fields of /proc/PID/stat are where they seem.
process_ticks() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } | awk -v pid="$1" '$1 == pid || $4 == pid { t += $14 + $15 } END { print t + 0 }'
}
ticks_per_second=$(getconf CLK_TCK)
# process_ns PID: the CPU time of PID and its children in nanoseconds, every thread's from its
# schedstat. At a household's pace a server spends a few tens of milliseconds in a run, a handful
# of the clock ticks process_ticks counts in, so those runs are counted here instead.
process_ns() {
  local pids=("$1") i=0
  while ((i < ${#pids[@]})); do
    pids+=($(bench_children_of "${pids[i]}"))
    i=$((i + 1))
  done
  for pid in "${pids[@]}"; do cat /proc/"$pid"/task/*/schedstat 2>/dev/null || true; done |
    awk '{ t += $1 } END { printf "%.0f\n", t }'
}

# signal_tree SIGNAL PID: sends SIGNAL to PID and every process under it (Hearthwall's serving
# child runs in a session of its own, so the process group would miss it).
signal_tree() {
  local signal=$1 pids=("$2") i=0 pid
  while ((i < ${#pids[@]})); do
    pid=${pids[i]}
    pids+=($(bench_children_of "$pid"))
    i=$((i + 1))
  done
  kill "-$signal" "${pids[@]}" 2>/dev/null || true
}

# run_dnsperf SERVER NAME FILE PORT TARGET PID CORES OUTSTANDING SECONDS [RATE [LATENCIES [ARG...]]]: one
# dnsperf run (paced at RATE queries/s when given), its output through latency_summary into
# dnsperf-SERVER-NAME.txt (latency_summary with dnsperf's priority: a reader that falls behind would
# stall dnsperf's reports and lengthen the tail it measures). With LATENCIES "no" dnsperf does not report every answer (its one
# printing thread would set the rate near 160,000 q/s, below what the fastest servers answer), and
# run_p99 is empty; further ARGs go to dnsperf. Sets run_qps, run_sent, run_lost, run_completed, run_avg, run_p99,
# run_not_noerror (% of answers with another rcode) and where the CPU went meanwhile: run_cpu_own
# (the server's process tree, % of its cores), run_cpu_softirq (the kernel's network work on its
# cores: on loopback, delivering its answers),
# run_cpu_others (everyone else on its cores: another developer's compiler), run_cpu_client (how
# busy dnsperf's cores were), run_cpu_share (how busy its cores were with anything but the others:
# the process and its softirq, from the cores' own counts, since on some kernels the process's
# time already includes the softirq it ran) and run_cpu_us (the process tree's CPU time per answer,
# in us). The shares are taken from 1 s after the start to 1 s before the time limit, while the load
# is steady: counted over the whole run they also held dnsperf's start, the last answers' drain and,
# after any lost query, dnsperf's wait for its time-out (2 s of idle cores in a 5 s run: dnsmasq,
# losing a few queries, seemed to keep its one core 70 % busy when it kept it 100 % busy). The CPU
# per answer is the whole run's, every answer's work. A run ended by other arguments (-n) gets the
# shares of the whole run, unless its caller names the window (run_window).
run_dnsperf() {
  local server=$1 name=$2 file=$3 port=$4 target=$5 pid=$6 cores=$7 queue=$8 seconds=$9 rate=${10:-}
  local log=$out/dnsperf-$server-$name.txt pace=() verbose=(-v)
  [[ -n $rate ]] && pace=(-Q "$rate")
  [[ ${11:-yes} == no ]] && verbose=()
  local extra=("${@:12}")
  local server_before client_before own_before server_after client_after own_after own_start own_end load window=yes
  local window_start=1 window_length=$((seconds - 2))
  if [[ " ${extra[*]} " == *" -n "* ]] || ((seconds < 3)); then window=no; fi
  # A run of a fixed number of queries has no time limit to count back from; its caller may name
  # the window in which the load is steady (run_window: "START LENGTH", in seconds).
  if [[ -n ${run_window:-} ]]; then read -r window_start window_length <<<"$run_window"; window=yes; fi
  own_start=$(process_ticks "$pid")
  server_before=$(cores_ticks "$cores"); client_before=$(cores_ticks "$client_cpus"); own_before=$own_start
  taskset -c "$client_cpus" "${priority[@]}" dnsperf -s "$target" -p "$port" -d "$out/gen/queries-$file.txt" \
    -l "$seconds" -q "$queue" "${pace[@]}" -c "$clients" -T "$client_threads" -t 2 "${verbose[@]}" "${extra[@]}" 2>&1 |
    taskset -c "$client_cpus" "${priority[@]}" "$tools/latency_summary" >"$log" &
  load=$!
  if [[ $window == yes ]]; then
    sleep "$window_start"
    server_before=$(cores_ticks "$cores"); client_before=$(cores_ticks "$client_cpus"); own_before=$(process_ticks "$pid")
    sleep "$window_length"
    server_after=$(cores_ticks "$cores"); client_after=$(cores_ticks "$client_cpus"); own_after=$(process_ticks "$pid")
  fi
  wait "$load"
  own_end=$(process_ticks "$pid")
  if [[ $window == no ]]; then
    server_after=$(cores_ticks "$cores"); client_after=$(cores_ticks "$client_cpus"); own_after=$own_end
  fi
  run_qps=$(awk '/Queries per second/{print $4}' "$log")
  [[ -n $run_qps ]] || die "dnsperf against $server ($name) printed no statistics; see $log"
  run_avg=$(awk '/Average Latency/{printf "%.3f", $4 * 1000}' "$log")
  run_lost=$(awk '/Queries lost/{print $3}' "$log")
  run_sent=$(awk '/Queries sent/{print $3}' "$log")
  run_completed=$(awk '/Queries completed/{print $3}' "$log")
  run_p99=$(awk '/^latency_p99_ms/{print $2}' "$log")
  run_not_noerror=$(awk '/Response codes/{ for (i = 3; i <= NF; i++) if ($i == "NOERROR") { v = $(i + 2); gsub(/[(%),]/, "", v); print 100 - v; f = 1 } } END { if (!f) print 100 }' "$log")
  read -r run_cpu_own run_cpu_softirq run_cpu_others run_cpu_client run_cpu_us run_cpu_share < <(awk -v sb="$server_before" \
    -v sa="$server_after" -v cb="$client_before" -v ca="$client_after" -v ob="$own_before" -v oa="$own_after" \
    -v os="$own_start" -v oe="$own_end" -v hz="$ticks_per_second" -v answers="$run_completed" 'BEGIN {
      split(sb, b); split(sa, a); split(cb, c); split(ca, d)
      total = a[2] - b[2]; own = oa - ob; busy = a[1] - b[1]; soft = a[3] - b[3]
      others = busy - own - soft; if (others < 0) others = 0
      pct = (total > 0 ? 100 / total : 0)
      printf "%.1f %.1f %.1f %.1f %.2f %.1f\n", own * pct, soft * pct, others * pct,
        (d[2] > c[2] ? 100 * (d[1] - c[1]) / (d[2] - c[2]) : 0), (answers > 0 ? 1e6 * (oe - os) / hz / answers : 0),
        (busy - others) * pct }')
}

# record_run SERVER SET ROUND: the figures of the last run under SET's names.
record_run() {
  local server=$1 set=$2 round=$3
  record "$server" "$set.qps" "$run_qps" "$round"
  record "$server" "$set.avg_ms" "$run_avg" "$round"
  [[ -n $run_p99 ]] && record "$server" "$set.p99_ms" "$run_p99" "$round"
  record "$server" "$set.lost" "$run_lost" "$round"
  record "$server" "$set.sent" "$run_sent" "$round"
  record "$server" "$set.not_noerror" "$run_not_noerror" "$round"
  record "$server" "$set.cpu_own" "$run_cpu_own" "$round"
  record "$server" "$set.cpu_softirq" "$run_cpu_softirq" "$round"
  record "$server" "$set.cpu_share" "$run_cpu_share" "$round"
  record "$server" "$set.cpu_others" "$run_cpu_others" "$round"
  record "$server" "$set.cpu_client" "$run_cpu_client" "$round"
  record "$server" "$set.cpu_us" "$run_cpu_us" "$round"
}

say_run() {
  say "  round $3, $1 $2: $(printf '%.0f' "$run_qps") q/s, p99 $run_p99 ms, lost $run_lost of $run_sent;" \
    "its cores: process $run_cpu_own %, softirq $run_cpu_softirq %, others $run_cpu_others %; $run_cpu_us us per answer;" \
    "dnsperf's cores $run_cpu_client % busy"
}

# A run is loss-free when under loss_limit of its queries went unanswered.
loss_free() { awk -v lost="$run_lost" -v sent="$run_sent" -v limit="$loss_limit" 'BEGIN { exit !(sent > 0 && lost < limit * sent) }'; }

# measure_blocked SERVER PORT PID ROUND: the blocked names as fast as the server answers, with
# PEERS_OUTSTANDING queries in flight (the server's cores should be busy all the time: the
# "cpu_share" figure; the first burst of that many queries may overflow a socket's receive
# buffer, so this run's losses do not count), then the highest loss-free rate: paced runs from that rate downward, 10 %
# lower after each run that lost 0.1 % or more of its queries, at the rate reached (if higher) after
# one that lost none but fell 3 % short of its pace; the first run that loses none and keeps its pace
# counts.
measure_blocked() {
  local server=$1 port=$2 pid=$3 round=$4
  run_dnsperf "$server" "blocked-$round" blocked "$port" 127.0.0.1 "$pid" "$server_cpus" "$outstanding" "$duration" \
    "" no
  record_run "$server" blocked "$round"
  say_run "$server" blocked "$round"
  local rate step best=0
  # Each step sends its queries at the pace for step_seconds: its cores are counted from half a
  # second in to half a second before that, while the pace holds.
  local run_window
  run_window="0.5 $(awk -v s="$step_seconds" 'BEGIN { print (s > 1 ? s - 1 : s / 2) }')"
  rate=$(awk -v q="$run_qps" 'BEGIN { printf "%d", int(q / 1000) * 1000 }')
  for ((step = 1; step <= search_steps && rate >= 1000; step++)); do
    # A run ends when its queries are sent and answered (or timed out), not at a time limit, which
    # would count the queries still in flight then as lost.
    head -n $((rate * step_seconds)) "$out/gen/queries-blocked.txt" >"$out/gen/queries-search.txt"
    run_dnsperf "$server" "search-$round-$step" search "$port" 127.0.0.1 "$pid" "$server_cpus" "$outstanding" \
      "$((step_seconds * 5))" "$rate" no -n 1
    say "    paced at $rate q/s: $(printf '%.0f' "$run_qps") q/s, lost $run_lost of $run_sent;" \
      "its cores: the server $run_cpu_share %, others $run_cpu_others %; dnsperf's cores $run_cpu_client % busy"
    local reached=0
    if loss_free; then
      if awk -v q="$run_qps" -v r="$rate" 'BEGIN { exit !(q >= 0.97 * r) }'; then
        best=$run_qps
        break
      fi
      # Nothing lost, but the pace was not kept: the server answered what it could while dnsperf
      # held back at its queries in flight. The next run asks for the pace this one reached, which
      # the server has just answered (the run after it tells whether it keeps it), rather than
      # 10 % less than the pace it missed: in steps of 10 %, a server that keeps 95 % of its
      # saturated rate was credited with 90 % at most.
      reached=$run_qps
    fi
    # Never less than 10 % down, so that a run stalled by something else does not drag the search down.
    rate=$(awk -v q="$reached" -v r="$rate" 'BEGIN { q = int(q / 1000) * 1000; r = int(r * 0.9 / 1000) * 1000
      printf "%d", (q > r ? q : r) }')
  done
  record "$server" blocked.lossfree_qps "$best" "$round"
}

# measure_paced SERVER PORT PID RATE RUN: the blocked names at RATE, for the latency of a
# household-scale load, recorded as run RUN of that figure. Meanwhile wake_probe, on a stub core
# (idle: blocked names are never forwarded) and at the servers' priority, measures how late the
# machine wakes a sleeping thread: every answer at a paced load waits for dnsperf's wake-up and,
# unless the server keeps its cores from halting, the server's, so the run's p99 can hardly be
# below that delay's p99, which the machine sets (on a virtual machine, its host), not the server.
measure_paced() {
  local server=$1 port=$2 pid=$3 rate=$4 run=$5 probe probe_pid
  probe=$out/wake-$server-paced$rate-$run.txt
  taskset -c "${stub_cpus%%,*}" "${priority[@]}" "$tools/wake_probe" "$paced_duration" >"$probe" &
  probe_pid=$!
  run_dnsperf "$server" "paced$rate-$run" blocked "$port" 127.0.0.1 "$pid" "$server_cpus" "$outstanding" \
    "$paced_duration" "$rate"
  wait "$probe_pid"
  record_run "$server" "paced$rate" "$run"
  run_wake_p99=$(awk '/^wake_p99_ms/{print $2}' "$probe")
  record "$server" "paced$rate.wake_p99_ms" "$run_wake_p99" "$run"
  say_run "$server" "paced at $rate q/s" "$run"
  say "    the machine woke a sleeping thread within $run_wake_p99 ms (p99)"
}

# measure_family SERVER PORT PID RATE RUN: a household's pace, the listed names and then the
# repeating allowed set (forwarded) at RATE, for the CPU time per answer, counted in nanoseconds
# over the whole run (the server's idle timers included, as they are part of its cost at that pace).
measure_family() {
  local server=$1 port=$2 pid=$3 rate=$4 run=$5 file kind before after
  for kind in blocked allowed; do
    file=blocked
    [[ $kind == allowed ]] && file=repeat
    # The echo answers every datagram alike: its allowed run would repeat its blocked one.
    [[ $server == echo && $kind == allowed ]] && continue
    before=$(process_ns "$pid")
    run_dnsperf "$server" "family-$kind$rate-$run" "$file" "$port" 127.0.0.1 "$pid" "$server_cpus" 100 \
      "$family_duration" "$rate"
    after=$(process_ns "$pid")
    run_cpu_us=$(awk -v b="$before" -v a="$after" -v n="$run_completed" 'BEGIN { printf "%.2f", (n > 0 ? (a - b) / 1000 / n : 0) }')
    record_run "$server" "family-$kind$rate" "$run"
    say_run "$server" "$kind names at a household's $rate q/s" "$run"
  done
}

# measure_forwarded SERVER SET PORT PID ROUND: allowed names, every one forwarded to the stub, with
# PEERS_FORWARD_OUTSTANDING in flight: more from one client address would meet Hearthwall's
# per-client forward budget, which answers SERVFAIL at once (the "not_noerror" figure shows it).
# Each server's run of unique names gets names no earlier run asked for.
measure_forwarded() {
  local server=$1 set=$2 port=$3 pid=$4 round=$5 file=$2 target=127.0.0.1 cores=$server_cpus
  if [[ $set == unique && $server != stub ]]; then
    file=unique-part-$(printf '%03d' "$unique_slice")
    unique_slice=$((unique_slice + 1))
  fi
  if [[ $server == stub ]]; then target=$upstream; port=53; cores=$stub_cpus; fi
  run_dnsperf "$server" "$set-$round" "$file" "$port" "$target" "$pid" "$cores" "$forward_outstanding" "$duration"
  record_run "$server" "$set" "$round"
  say_run "$server" "$set" "$round"
}

# Unbound and dnsdist tie each listening socket to one thread, and the kernel's SO_REUSEPORT hash
# decides how many clients each gets: with one thread per core, one core sat idle part of the time
# while the other was full (dnsdist's two threads at 99 % and 83 % of a core). Two threads per
# core let them keep both cores busy. Hearthwall gives each core a UDP socket and an event loop
# (one thread) of its own, besides its shared event loop's threads.
peer_threads=$((2 * server_threads))
say "cores: stub $stub_cpus, servers $server_cpus, dnsperf $client_cpus; Hearthwall: a UDP loop per core and" \
  "$server_threads shared threads; $peer_threads threads for Unbound and dnsdist"
say "measuring the stub upstream alone"
measure_forwarded stub unique 53 "$stub_pid" 1

# A server's resident memory, threads and peak resident memory: the process and its children
# summed, since Hearthwall started as root serves from a forked child (pages they share count
# twice, so Hearthwall's figure is an upper bound).
tree_status() {
  local pid
  for pid in "$1" $(bench_children_of "$1"); do
    cat "/proc/$pid/status" 2>/dev/null || true
  done | awk -v key="$2" '$1 == key ":" { t += $2 } END { print t + 0 }'
}
rss_kb() { tree_status "$1" VmRSS; }

declare -A port_of pid_of supervisor_of

# prioritize_tree PID: gives the scheduling group of every process under PID the benchmark's
# priority. A server that starts a session of its own (Hearthwall's serving child does, so that it
# has no controlling terminal) gets a scheduling group of its own at the default priority, which
# prioritized.sh never saw: on a busy machine another developer's build then took two thirds of
# that server's cores while the peers kept theirs.
prioritize_tree() {
  [[ -n $nice_value ]] || return 0
  local pid
  for pid in "$1" $(bench_children_of "$1"); do
    echo "$nice_value" >"/proc/$pid/autogroup" 2>/dev/null || true
  done
}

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
  prioritize_tree "$pid"
  record "$name" startup_ms "$started_ms"
  record "$name" rss_loaded_kb "$(rss_kb "$pid")"
  record "$name" threads "$(tree_status "$pid" Threads)"
  # The share of the server cores it can keep busy: dnsmasq answers on one thread.
  local usable=100
  [[ $name == dnsmasq ]] && usable=$((100 / $(bench_expand_cpus "$server_cpus" | wc -w)))
  record "$name" usable_share "$usable"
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
  bench_copy_state "$out/gen/state" "$out/hearthwall-stale"
  stale=$(awk -v now="$(date +%s.%N)" 'BEGIN{printf "%.3f", now - 978307200 - 172800}')
  printf '{"url":"%s","lastUpdated":%s,"domainCount":%s}' "$list_url" "$stale" "$names" \
    >"$out/hearthwall-stale/blocklists/adult.json"
  port_of[hearthwall-stale]=$(bench_free_port)
  start hearthwall-stale "$helper" --state-dir "$out/hearthwall-stale" --dns-port "${port_of[hearthwall-stale]}" \
    --socket "$out/hearthwall-stale-socket/helper.sock" --dns-host 127.0.0.1
  stop hearthwall-stale

  # Then the measured one: a fresh state directory with the list freshly cached.
  bench_copy_state "$out/gen/state" "$out/hearthwall-state"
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
    -e "s|@THREADS@|$peer_threads|" -e "s|@DIR@|$out|" "$here/../common/unbound.conf.in" >"$out/unbound.conf"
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
    -e "s|@THREADS@|$peer_threads|" "$here/dnsdist.conf.in" >"$out/dnsdist.conf"
  dnsdist --check-config -C "$out/dnsdist.conf" >/dev/null || die "dnsdist configuration refused"
  start dnsdist dnsdist --supervised --disable-syslog -C "$out/dnsdist.conf"
  running+=(dnsdist)
fi

# --- the floor: a bare UDP echo on the same cores, one thread and socket per core -------------
# What a datagram in and one out cost on this computer with nothing in between; every server's
# CPU per blocked answer is set against it.
echo_port=$(bench_free_port)
taskset -c "$server_cpus" "${priority[@]}" "$tools/udp_echo" "$echo_port" "$server_threads" "$bench_lifetime" >"$out/echo.log" 2>&1 &
echo_pid=$!
bench_children+=("$echo_pid")
for _ in $(seq 100); do grep -q serving "$out/echo.log" 2>/dev/null && break; sleep 0.05; done
grep -q serving "$out/echo.log" || die "the UDP echo did not start: $(cat "$out/echo.log")"
say "UDP echo floor on port $echo_port, $server_threads threads"

unique_slice=0
split -a 3 -d -n "l/$((rounds * ${#running[@]}))" "$out/gen/queries-unique.txt" "$out/gen/queries-unique-part-"
for part in "$out"/gen/queries-unique-part-*; do mv "$part" "$part.txt"; done

# settle SERVER: waits (up to 120 s) until SERVER spends under 2 % of a core for half a second,
# and adds what it spent meanwhile to left_over_ns. A server stopped in the middle of work left by
# its last run (Hearthwall's query log still writing a flood's entries and trimming to its bounds)
# would otherwise spend it in the next run measured, and charge a family's pace or a paced tail
# with the cost of the flood before it.
declare -A left_over_ns=()
settle() {
  local server=$1 pid=${pid_of[$1]} start before after waited=0
  start=$(process_ns "$pid")
  after=$start
  while ((waited < 240)); do
    before=$after
    sleep 0.5
    after=$(process_ns "$pid")
    ((after - before < 10000000)) && break
    waited=$((waited + 1))
  done
  ((waited < 240)) || say "$server was still busy after 120 s; measuring anyway"
  left_over_ns[$server]=$((${left_over_ns[$server]:-0} + after - start))
  ((waited == 0)) || say "    $server finished work left by its last run in $((waited / 2)).$((waited % 2 * 5)) s ($(((after - start) / 1000000)) ms of CPU)"
}

# serve_alone SERVER: lets SERVER run and stops the others (SIGSTOP) until the next call. An idle
# server still wakes for its own timers and housekeeping on the same cores: dnsdist's idle threads
# hold both server cores for 2-3 ms every half second, and a server measured beside it waits that
# long for its cores (its paced tail showed those waits, while dnsdist's, measured beside idle
# servers that do no such thing, did not). A resumed server gets a second to catch up on its timers,
# then finishes what its last run left (settle).
serve_alone() {
  local name changed=
  for name in "${running[@]}"; do
    if [[ $name == "$1" ]]; then
      [[ -n ${paused[$name]:-} ]] || continue
      signal_tree CONT "${paused[$name]}"
      unset "paused[$name]"
    else
      [[ -z ${paused[$name]:-} ]] || continue
      signal_tree STOP "${pid_of[$name]}"
      paused[$name]=${pid_of[$name]}
    fi
    changed=yes
  done
  [[ -z $changed ]] || sleep 1
  [[ -z $1 ]] || settle "$1"
}

# measure_echo ROUND: the UDP echo at saturation, like the servers' blocked run, with every server
# stopped: its CPU time per datagram is the floor under a blocked answer.
measure_echo() {
  local round=$1
  serve_alone ""
  run_dnsperf echo "blocked-$round" blocked "$echo_port" 127.0.0.1 "$echo_pid" "$server_cpus" "$outstanding" \
    "$duration" "" no
  record_run echo blocked "$round"
  say_run echo "blocked (the floor)" "$round"
}

# page_burst SERVER PORT: a page's 60 lookups at once (30 listed names, 30 of the repeating allowed
# set, one client socket), after 2 s of quiet; the burst's time to the last answer is added to the
# server's page file.
page_burst() {
  taskset -c "$client_cpus" "${priority[@]}" "$tools/page_load" "$2" "$out/gen/queries-blocked.txt" \
    "$out/gen/queries-repeat.txt" 1 2 | awk '/^page_(burst_ms|unanswered) /' >>"$out/page-$1.txt"
}

# record_page SERVER: the median and the worst (p99) of its bursts, which of its bursts that was
# (the first after the rounds can find caches and upstream sockets gone cold), and the lookups
# left unanswered.
record_page() {
  local server=$1 summary
  # No bursts asked (PEERS_PAGE_BURSTS=0): no file and no row.
  [[ -e $out/page-$server.txt ]] || return 0
  summary=$(awk 'BEGIN {n = 0} /^page_burst_ms /{t[n] = $2; at[n] = n + 1; n++} /^page_unanswered /{lost += $2}
    END {
      if (n == 0) exit
      for (i = 1; i < n; i++) {
        for (j = i; j > 0 && t[j - 1] > t[j]; j--) {
          x = t[j]; t[j] = t[j - 1]; t[j - 1] = x
          x = at[j]; at[j] = at[j - 1]; at[j - 1] = x
        }
      }
      median = n % 2 ? t[int(n / 2)] : (t[n / 2 - 1] + t[n / 2]) / 2
      k = 0.99 * n; p = int(k); if (p < k) p++
      printf "%.3f %.3f %d %d\n", median, t[p - 1], at[p - 1], lost
    }' "$out/page-$server.txt")
  [[ -n $summary ]] || return 0
  read -r median worst worst_at lost <<<"$summary"
  record "$server" page.p50_ms "$median"
  record "$server" page.p99_ms "$worst"
  record "$server" page.worst_burst "$worst_at"
  record "$server" page.unanswered "$lost"
  say "  $server, a page's 60 lookups: last answer after $median ms (median), $worst ms (p99, burst $worst_at), $lost unanswered"
}

# --- the load: rounds of every query set against every server in turn (the order rotating), so
# a change in the machine's background load touches all of them alike; the others are stopped ---
# The paced runs go rate by rate, every server's run at a rate right after the other's, in
# PEERS_PACED_PASSES passes a round (each pass in another order), each run its own sample: on this
# virtual machine how late an idle core wakes swings within a minute, and it sets every server's
# tail at these rates, so runs far apart in time or few in number compared the machine's moments
# more than the servers (every server's p99 at 10,000 q/s 0.8-3.2 ms by round, while in 10 pairs of
# runs back to back Hearthwall had the lower p99 than dnsdist in 8).
count=${#running[@]}

# --- other work on the computer: PEERS_BACKGROUND workers that never sleep, each in a session of
# its own at the default priority (another program's weight), on every core but the servers' (or
# on all of them), running through every round and the page load --------------------------------
if ((background > 0)); then
  background_cpus=$(bench_expand_cpus "$(awk '/^Cpus_allowed_list/{print $2}' /proc/self/status)")
  if [[ $background_cores == others ]]; then
    background_cpus=$(for cpu in $background_cpus; do
      [[ " $(bench_expand_cpus "$server_cpus") " == *" $cpu "* ]] || echo "$cpu"
    done)
  fi
  background_cpus=$(bench_join_cpus $background_cpus)
  [[ -n $background_cpus ]] || background_cpus=$server_cpus
  for ((i = 0; i < background; i++)); do
    taskset -c "$background_cpus" setsid bash "$here/../common/prioritized.sh" 0 "$tools/busy_load" "$bench_lifetime" \
      >/dev/null 2>&1 &
    bench_children+=("$!")
  done
  record run background_cpus "$background_cpus"
  say "background: $background busy workers at the default priority on cores $background_cpus"
fi

paced_round() {
  local round=$1 rate pass run i server
  for rate in "${paced_rates[@]}"; do
    for ((pass = 0; pass < paced_passes; pass++)); do
      run=$(((round - 1) * paced_passes + pass + 1))
      for ((i = 0; i < count; i++)); do
        server=${running[$(((i + run - 1) % count))]}
        serve_alone "$server"
        measure_paced "$server" "${port_of[$server]}" "${pid_of[$server]}" "$rate" "$run"
      done
      # The floor at the same pace: what the machine's wake-ups alone do to the tail.
      serve_alone ""
      measure_paced echo "$echo_port" "$echo_pid" "$rate" "$run"
    done
  done
}
# A household's pace, rate by rate, every server's runs right after the other's, then the echo's.
family_round() {
  local round=$1 rate i server
  for rate in "${family_rates[@]}"; do
    for ((i = 0; i < count; i++)); do
      server=${running[$(((i + round - 1) % count))]}
      serve_alone "$server"
      measure_family "$server" "${port_of[$server]}" "${pid_of[$server]}" "$rate" "$round"
    done
    serve_alone ""
    measure_family echo "$echo_port" "$echo_pid" "$rate" "$round"
  done
}
for ((round = 1; round <= rounds; round++)); do
  record run round_load "$(cut -d' ' -f1 /proc/loadavg)" "$round"
  left_over_ns=()
  for set in "${sets[@]}"; do
    if [[ $set == paced ]]; then
      paced_round "$round"
      continue
    fi
    if [[ $set == family ]]; then
      family_round "$round"
      continue
    fi
    for ((i = 0; i < count; i++)); do
      server=${running[$(((i + round - 1) % count))]}
      serve_alone "$server"
      case $set in
        blocked) measure_blocked "$server" "${port_of[$server]}" "${pid_of[$server]}" "$round" ;;
        *) measure_forwarded "$server" "$set" "${port_of[$server]}" "${pid_of[$server]}" "$round" ;;
      esac
    done
    if [[ $set == blocked ]]; then measure_echo "$round"; fi
  done
  for server in "${running[@]}"; do
    record "$server" left_over_cpu_ms "$((${left_over_ns[$server]:-0} / 1000000))" "$round"
  done
done
# The page's bursts go to the servers in turn (the order rotating), each alone, so that a spell of
# slow wake-ups on this virtual machine falls on every server's bursts alike rather than on all of
# one server's: run server after server, 20 s each, a host's busy half minute once set one
# server's whole series (bursts of 1.5-2.3 ms, then 5-15 ms from the 13th on).
say "a page's lookups, the servers in turn, every one alone"
for ((burst = 0; burst < page_bursts; burst++)); do
  for ((i = 0; i < count; i++)); do
    server=${running[$(((i + burst) % count))]}
    serve_alone "$server"
    page_burst "$server" "${port_of[$server]}"
  done
done
for server in "${running[@]}"; do record_page "$server"; done
resume_paused
record run load_after "$(cut -d' ' -f1-3 /proc/loadavg)"
for server in "${running[@]}"; do
  record "$server" rss_after_kb "$(rss_kb "${pid_of[$server]}")"
  record "$server" hwm_kb "$(tree_status "${pid_of[$server]}" VmHWM)"
  stop "$server"
done

# --- the first statistics after a start: a parent opening the app after a reboot ---------------
# Hearthwall's query log at its bound (PEERS_STATS_ROWS rows over 30 days, every name distinct, as
# a device asking for random names leaves it), written by another program, so the daemon's first
# start counts it as it would an older file; then PEERS_STATS_STARTS starts, each stopped before
# the next, and after each, once the daemon answers and has had 2 s for its start-up work, one
# request for the "Last 30 days" statistics: the serving process's CPU time for it (in ns, from
# every thread's schedstat) and its time to the whole reply.
stats_rows=${PEERS_STATS_ROWS:-500000}
stats_starts=${PEERS_STATS_STARTS:-3}
if wanted hearthwall && ((stats_starts > 0)); then
  say "the first statistics after a start: a query log of $stats_rows rows, every name distinct"
  now_unix=$(date +%s)
  sqlite3 "$out/hearthwall-state/querylog.sqlite" >/dev/null <<SQL
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS query_log (ts REAL NOT NULL, device_id TEXT, client_ip TEXT NOT NULL, domain TEXT NOT NULL,
    result TEXT NOT NULL, rule_id TEXT, category TEXT);
BEGIN;
INSERT INTO query_log (ts, device_id, client_ip, domain, result, rule_id, category)
  SELECT $now_unix - 2592000 + 2592000.0 * value / $stats_rows,
         CASE WHEN value % 40 < 36 THEN printf('%08X-AAAA-4BBB-8CCC-%012d', value % 40, value % 40) END,
         '192.168.1.' || (20 + value % 40), 'n' || value || '.random-subdomain.example.net',
         CASE WHEN value % 10 = 0 THEN 'scheduled' ELSE 'blocked' END, NULL,
         CASE value % 5 WHEN 0 THEN 'ads' WHEN 1 THEN 'tracking' WHEN 2 THEN 'malware' WHEN 3 THEN 'adult' END
  FROM generate_series(1, $stats_rows);
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
SQL
  port_of[hearthwall-stats]=${port_of[hearthwall]}
  for ((start_number = 0; start_number <= stats_starts; start_number++)); do
    start hearthwall-stats "$helper" --state-dir "$out/hearthwall-state" --dns-port "${port_of[hearthwall]}" \
      --socket "$out/hearthwall-socket/helper.sock" --dns-host 127.0.0.1
    # The first start counts the log written behind its back, and its request waits for that: it
    # is not one of the measured ones.
    ((start_number == 0)) || sleep 2
    stats_pid=${pid_of[hearthwall-stats]}
    before=$(process_ns "$stats_pid")
    "$tools/query_stats" --socket "$out/hearthwall-socket/helper.sock" --timeout 300 >"$out/stats-$start_number.txt" ||
      die "no statistics from Hearthwall; see $out/stats-$start_number.txt"
    after=$(process_ns "$stats_pid")
    stop hearthwall-stats
    ((start_number > 0)) || continue
    cpu_ms=$(awk -v b="$before" -v a="$after" 'BEGIN { printf "%.1f", (a - b) / 1e6 }')
    record hearthwall first_stats_cpu_ms "$cpu_ms" "$start_number"
    record hearthwall first_stats_ms "$(awk '/^ms/{print $2}' "$out/stats-$start_number.txt")" "$start_number"
    record hearthwall first_stats_rows "$(awk '/^total/{print $2}' "$out/stats-$start_number.txt")" "$start_number"
    say "  start $start_number: $cpu_ms ms of CPU for the first statistics of" \
      "$(awk '/^total/{print $2}' "$out/stats-$start_number.txt") rows"
  done
fi

# --- the table ------------------------------------------------------------------------------
cat >"$out/settings.txt" <<EOF
listed names $names; $rounds rounds of dnsperf, $duration s per saturating run (-q $outstanding blocked, -q $forward_outstanding forwarded),
the loss-free search in runs of $step_seconds s (at most $search_steps), paced runs of $paced_duration s at ${paced_rates[*]} q/s ($paced_passes a round);
a household's pace: runs of $family_duration s at ${family_rates[*]} q/s, listed names and the repeating allowed set, once a round, CPU counted in ns;
dnsperf with $clients clients on $client_threads threads on cores $client_cpus; priority: nice ${nice_value:-none} for every server, the stub and dnsperf;
servers on cores $server_cpus, only the measured one running (the others stopped with SIGSTOP during its runs),
each resumed server first left to finish what its last run left (under 2 % of a core for half a second);
Hearthwall: a UDP socket and loop thread per core and $server_threads shared threads; $peer_threads for Unbound,
$peer_threads listener threads and 8 backend sockets for dnsdist; stub upstream $upstream:53 on cores $stub_cpus;
$unique unique allowed names, $((unique / (rounds * ${#running[@]}))) per run;
the floor: a bare UDP echo (recvmmsg/sendmmsg, $server_threads threads and sockets) on cores $server_cpus, at saturation once a round;
a page's lookups: 60 at once (30 listed, 30 repeating allowed) from one socket after 2 s of quiet, $page_bursts times per server, the servers in turn, every one alone, after the rounds;
query sets of each round: ${sets[*]:-none}
background: $(((background > 0)) && echo "$background busy workers at nice 0, each in a session of its own, on cores $background_cpus" || echo none)
EOF
"$here/table.sh" "$results" "$out/settings.txt" | tee "$out/table.txt"
