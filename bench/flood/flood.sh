#!/usr/bin/env bash
# Hearthwall and Unbound under floods, side by side, on loopback only. Expects the tools built
# (scripts/bench-flood.sh builds everything and calls this); every server it starts runs under
# first_answer, which stops it when this script ends.
#
#   bench/flood/flood.sh BUILD_DIR HELPER_BINARY
#
# Environment (defaults in brackets): FLOOD_DURATION seconds of each flood [20], FLOOD_DRAIN
# seconds after each flood in which late replies still count and the descriptors settle [15],
# FLOOD_FORWARD_RATE [200000], FLOOD_MALFORMED_RATE [300000], FLOOD_BLOCKED_RATE [200000] and
# FLOOD_NORMAL_RATE [1000] datagrams per second, FLOOD_LOADS loads to run ["forward malformed
# blocked normal"], FLOOD_SERVERS ["hearthwall unbound"], FLOOD_NAMES listed names [1000000],
# FLOOD_APP_REQUESTS concurrent app requests [200], FLOOD_OUT work folder [BUILD_DIR/flood-run].
set -euo pipefail

build=$(realpath "$1")
helper=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tools=$build/flood-tools
out=${FLOOD_OUT:-$build/flood-run}
duration=${FLOOD_DURATION:-20}
drain=${FLOOD_DRAIN:-15}
names=${FLOOD_NAMES:-1000000}
app_requests=${FLOOD_APP_REQUESTS:-200}
loads=" ${FLOOD_LOADS:-forward malformed blocked normal} "
servers=" ${FLOOD_SERVERS:-hearthwall unbound} "
declare -A rate_of=([forward]=${FLOOD_FORWARD_RATE:-200000} [malformed]=${FLOOD_MALFORMED_RATE:-300000}
  [blocked]=${FLOOD_BLOCKED_RATE:-200000} [normal]=${FLOOD_NORMAL_RATE:-1000})
# The loads whose upstream is silent for the flood (and answers again at its end).
declare -A silent_for=([forward]=1 [normal]=1)
upstream=127.0.0.2
blocked_answer=0.0.0.0
stub_answer=198.51.100.7
probe_name=probe.hearthwall.test
probe_answer=192.0.2.53

say() { printf '[flood] %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# shellcheck source=../common/bench-lib.sh
source "$here/../common/bench-lib.sh"
bench_cpu_layout
trap bench_stop_children EXIT
trap 'exit 130' INT TERM

# The load's senders take every client core but the last, which the probe, the watcher and the
# recovery check share, so that the probe's timing is not the senders' scheduling.
read -ra client_list <<<"$(bench_expand_cpus "$client_cpus")"
if ((${#client_list[@]} >= 2)); then
  sender_cpus=$(bench_join_cpus "${client_list[@]:0:${#client_list[@]}-1}")
  probe_cpu=${client_list[-1]}
else
  sender_cpus=${client_list[0]}
  probe_cpu=${client_list[0]}
fi

# The servers get the descriptor limits systemd gives a service by default: 1,024 soft, the hard
# limit as high as this shell may set it (524,288 under systemd). What a server does about it
# (raise the soft limit, live within it) is part of what is measured.
hard_files=$(ulimit -Hn)
[[ $hard_files == unlimited || $hard_files -gt 524288 ]] && hard_files=524288
limits=(prlimit "--nofile=1024:$hard_files" --)

rm -rf "$out"
mkdir -p "$out"
results=$out/results.tsv
: >"$results"
record() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" >>"$results"; }

# --- inputs ---------------------------------------------------------------------------------
say "generating $names listed names"
stub_port=$(bench_free_port)
"$tools/gen_lists" --out "$out/gen" --names "$names" --unique 0 --repeat 1000 --blocked-queries 0 \
  --list-url "https://$upstream:9/adult.txt" --upstream "$upstream" >&2
{ read -r blocked_probe; read -r allowed_probe; } <"$out/gen/probe-names.txt"
allowed_names=$out/gen/queries-repeat.txt
listed_names=$out/gen/state/blocklists/adult.txt

# --- the stub upstream: answers until a load makes it silent --------------------------------
bench_start_stub "$tools" "$out/stub.log" --address "$upstream" --port "$stub_port" --answer "$stub_answer" ||
  die "no stub upstream"

# --- the servers ----------------------------------------------------------------------------
declare -A port_of pid_of supervisor_of
wanted() { [[ $servers == *" $1 "* ]]; }

port_of[hearthwall]=$(bench_free_port "$stub_port")
port_of[unbound]=$(bench_free_port "$stub_port" "${port_of[hearthwall]}")
bench_copy_state "$out/gen/state" "$out/hearthwall-state"
# Unbound answers the probe name from local data, as Hearthwall answers it itself: neither asks
# anyone. The list is Unbound's always_null zones, as in the peer benchmark.
{
  printf 'include: "%s"\n' "$out/gen/unbound-list.conf"
  printf 'local-data: "%s. 300 IN A %s"\n' "$probe_name" "$probe_answer"
} >"$out/unbound-local.conf"
sed -e "s|@PORT@|${port_of[unbound]}|" -e "s|@UPSTREAM@|$upstream@$stub_port|" -e "s|@LIST@|$out/unbound-local.conf|" \
  -e "s|@THREADS@|$server_threads|" -e "s|@DIR@|$out|" "$here/../common/unbound.conf.in" >"$out/unbound.conf"

# command_of NAME: sets `server_command` to the server's command line.
command_of() {
  case $1 in
    hearthwall)
      server_command=("$helper" --state-dir "$out/hearthwall-state" --dns-port "${port_of[hearthwall]}"
        --socket "$out/hearthwall-socket/helper.sock" --dns-host 127.0.0.1 --upstream-port "$stub_port") ;;
    unbound) server_command=(unbound -d -c "$out/unbound.conf") ;;
  esac
}

rss_kb() { awk '/^VmRSS/{print $2}' "/proc/$1/status" 2>/dev/null || echo -1; }
# serving_pid PID: the process that serves DNS. Hearthwall started as root serves from a forked
# child and keeps only a small root part as its parent, whose memory and descriptors would say
# nothing about the flood; Unbound serves from the process itself.
serving_pid() {
  local child
  child=$(bench_children_of "$1" | head -n 1)
  echo "${child:-$1}"
}
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# start NAME: starts (or restarts) the server, checks that it answers the probe name itself and
# forwards an allowed name, and records its start-up figures.
start() {
  local name=$1 answer server_command
  command_of "$name"
  bench_start_server "$tools" "${port_of[$name]}" "$blocked_probe" "$blocked_answer" "$server_cpus" \
    "$out/$name.result" "$out/$name.log" -- "${limits[@]}" "${server_command[@]}" || die "$name did not start"
  supervisor_of[$name]=$started_supervisor
  sleep 0.2
  kill -0 "$started_pid" 2>/dev/null || die "$name exited after its first answer; see $out/$name.log"
  local pid
  pid=$(serving_pid "$started_pid")
  pid_of[$name]=$pid
  answer=$(dig +short +tries=1 +time=2 -p "${port_of[$name]}" @127.0.0.1 "$probe_name" A || true)
  [[ $answer == "$probe_answer" ]] || die "$name does not answer $probe_name with $probe_answer (got '$answer')"
  answer=$(dig +short +tries=1 +time=2 -p "${port_of[$name]}" @127.0.0.1 "$allowed_probe" A || true)
  [[ $answer == "$stub_answer" ]] || die "$name does not forward allowed names (got '$answer')"
  record "$name" start rss_kb "$(rss_kb "$pid")"
  record "$name" start fds "$(fd_count "$pid")"
  record "$name" start startup_ms "$started_ms"
  say "$name: up after $started_ms ms, serving process $pid: RSS $(rss_kb "$pid") kB, $(fd_count "$pid") descriptors"
}

unbound-checkconf "$out/unbound.conf" >/dev/null || die "unbound configuration refused"
running=()
for server in hearthwall unbound; do
  wanted "$server" || continue
  start "$server"
  running+=("$server")
done

# --- the floods: each load against every server in turn, the order alternating, the other
# server idle meanwhile ------------------------------------------------------------------------
say "cores: stub $stub_cpus, servers $server_cpus ($server_threads threads each), senders $sender_cpus, probe $probe_cpu"
say "each flood ${duration} s, then ${drain} s of drain; servers' descriptor limit 1024 soft, $hard_files hard"
turn=0
for load in forward malformed blocked normal; do
  [[ $loads == *" $load "* ]] || continue
  count=${#running[@]}
  for ((i = 0; i < count; i++)); do
    server=${running[$(((i + turn) % count))]}
    silent=()
    [[ -n ${silent_for[$load]:-} ]] && silent=(--silent-upstream)
    "$tools/flood_drive" --server "127.0.0.1:${port_of[$server]}" --load "$load" --rate "${rate_of[$load]}" \
      --duration "$duration" --drain "$drain" --sender-cpus "$sender_cpus" --probe-cpu "$probe_cpu" \
      --allowed "$allowed_names" --listed "$listed_names" --tag "$server-$load" \
      --probe-name "$probe_name" --probe-expect "$probe_answer" --forward-expect "$stub_answer" \
      --server-pid "${pid_of[$server]}" --stub-pid "$stub_pid" "${silent[@]}" --out "$out/$server-$load.txt"
    while read -r key value; do record "$server" "$load" "$key" "$value"; done <"$out/$server-$load.txt"
    record "$server" "$load" rate_target "${rate_of[$load]}"
    say "  $server $load: $(awk '/^rate_achieved/{r=$2} /^probes_sent/{s=$2} /^probes_late/{l=$2} /^probes_missing/{m=$2}
      /^probe_longest_gap_ms/{g=$2} /^fds_peak/{f=$2} /^recover_first_ms/{c=$2}
      END{printf "%.0f/s sent, probes %d late %d missing of %d, longest gap %.0f ms, peak fds %d, forward after %.0f ms", r, l, m, s, g, f, c}' \
      "$out/$server-$load.txt")"
    if ! kill -0 "${pid_of[$server]}" 2>/dev/null; then
      say "  $server died during the $load flood; restarting it"
      record "$server" "$load" died 1
      start "$server"
    fi
  done
  turn=$((turn + 1))
done

# --- the control socket: concurrent status requests (Hearthwall only) ----------------------------
if wanted hearthwall && ((app_requests > 0)); then
  say "Hearthwall: $app_requests concurrent app requests"
  "$tools/app_burst" --socket "$out/hearthwall-socket/helper.sock" --count "$app_requests" --timeout 30 >"$out/hearthwall-app.txt"
  while read -r key value; do record hearthwall app "$key" "$value"; done <"$out/hearthwall-app.txt"
fi

for server in "${running[@]}"; do
  kill "${supervisor_of[$server]}" 2>/dev/null || true
  wait "${supervisor_of[$server]}" 2>/dev/null || true
done

# The activity log's losses over the run: the daemon reports the entries it dropped once a minute
# while it drops them, and the rest when it stops.
if wanted hearthwall; then
  record hearthwall log rows_dropped "$(grep -ho 'Query log dropped [0-9]* entries' "$out"/hearthwall*.log |
    awk '{n += $4} END {print n + 0}')"
fi

cat >"$out/settings.txt" <<EOF
Each flood ${duration} s, then ${drain} s in which late replies still count; the probe asks $probe_name every 0.2 s with a 1 s deadline.
Servers on cores $server_cpus ($server_threads threads each; descriptor limit 1024 soft, $hard_files hard, as systemd sets), senders on $sender_cpus, probe on $probe_cpu, stub upstream $upstream:$stub_port on $stub_cpus.
$names listed names; silent upstream during the forward and normal floods, answering again at their end.
EOF
"$here/table.sh" "$results" "$out/settings.txt" | tee "$out/table.md"
