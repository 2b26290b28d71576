#!/usr/bin/env bash
# Prints the peer benchmark's table from its results file (server, figure, value, round per line):
# every figure for Hearthwall, dnsmasq, Unbound and dnsdist as the median of the rounds with the
# lowest and highest round under it, Hearthwall's ratio to each peer (the ratio of the medians, and
# under it the lowest and highest ratio of one round's pair of runs), the goal, and the machine's
# load while it ran. The paced figures count each pass of a round as a round of its own.
#   bench/peers/table.sh RESULTS.tsv [SETTINGS.txt]
set -euo pipefail
results=$1
settings=${2:-}

awk -F'\t' -v settings="$settings" '
# A figure measured in several rounds: the median and the range, or for counts of queries the sum.
{
  k = $1 SUBSEP $2
  seen[k] = 1
  if ($2 ~ /\.(lost|sent)$/) { total[k] += $3; summed[k] = 1; next }
  n[k]++; list[k, n[k]] = $3
  if ($4 != "") byRound[k, $4] = $3
}
END {
  for (k in n) {
    m = n[k]
    for (i = 1; i <= m; i++) sorted[i] = list[k, i] + 0
    for (i = 2; i <= m; i++) for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) { t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t }
    value[k] = (m % 2) ? sorted[(m + 1) / 2] : (sorted[m / 2] + sorted[m / 2 + 1]) / 2
    low[k] = sorted[1]; high[k] = sorted[m]
  }
  for (k in summed) value[k] = total[k]
  report()
}
function has(server, key) { return ((server, key) in seen) }
function scale(key, v) { return (key ~ /_kb$/) ? v / 1024 : v }
function get(server, key) { return scale(key, value[server, key]) }
function show(server, key, decimals) {
  if (!has(server, key)) return "-"
  return sprintf("%.*f", decimals, get(server, key))
}
# "low..high" of the rounds; empty for a figure taken once or summed.
function range(server, key, decimals,   k) {
  k = server SUBSEP key
  if (!(k in n) || n[k] < 2) return ""
  return sprintf("%.*f..%.*f", decimals, scale(key, low[k]), decimals, scale(key, high[k]))
}
function ratioOf(subject, key, peer,   h, p) {
  if (!has(subject, key) || !has(peer, key)) return "-"
  h = get(subject, key); p = get(peer, key)
  if (p == 0) return (h == 0 ? "=" : "-")
  return sprintf("%.2fx", h / p)
}
# The lowest and highest ratio of the two servers runs in one round: what one run could have shown.
function roundRatiosOf(subject, key, peer,   r, h, p, lo, hi, count) {
  count = 0
  for (r = 1; r <= rounds; r++) {
    if (!((subject, key, r) in byRound) || !((peer, key, r) in byRound)) continue
    h = byRound[subject, key, r]; p = byRound[peer, key, r]
    if (p == 0) continue
    if (count == 0 || h / p < lo) lo = h / p
    if (count == 0 || h / p > hi) hi = h / p
    count++
  }
  return count < 2 ? "" : sprintf("%.2f..%.2f", lo, hi)
}
function line(label, key, decimals, goal, verdict) { lineOf("hearthwall", label, key, decimals, goal, verdict) }
# A row with `subject` in the first column, set against the three peers.
function lineOf(subject, label, key, decimals, goal, verdict,   s) {
  printf "%-60s %13s", label, show(subject, key, decimals)
  for (s = 2; s <= 4; s++) printf " %13s", show(servers[s], key, decimals)
  for (s = 2; s <= 4; s++) printf " %11s", ratioOf(subject, key, servers[s])
  printf "  %s%s\n", goal, (verdict == "" ? "" : "  " verdict)
  if (range(subject, key, decimals) == "" && range("unbound", key, decimals) == "") return
  printf "%-60s %13s", "    lowest..highest round", range(subject, key, decimals)
  for (s = 2; s <= 4; s++) printf " %13s", range(servers[s], key, decimals)
  for (s = 2; s <= 4; s++) printf " %11s", roundRatiosOf(subject, key, servers[s])
  printf "\n"
}
function verdict(ok) { return ok ? "[met]" : "[MISSED]" }
# A peer without the figure, or with none found (0: no loss-free rate), gives no verdict but a miss.
function atLeast(key, peer, factor) {
  return has("hearthwall", key) && has(peer, key) && get(peer, key) > 0 && get("hearthwall", key) >= factor * get(peer, key)
}
function atMost(key, peer, factor) {
  return has("hearthwall", key) && has(peer, key) && get("hearthwall", key) <= factor * get(peer, key)
}
# Whether Hearthwall is at most the lowest of the peers.
function atMostBestPeer(key,   s, best, any) {
  if (!has("hearthwall", key)) return 0
  any = 0
  for (s = 2; s <= 4; s++) {
    if (!has(servers[s], key)) continue
    if (!any || get(servers[s], key) < best) best = get(servers[s], key)
    any = 1
  }
  return any && get("hearthwall", key) <= best
}
# The bare UDP echo: its CPU per datagram at saturation, and the CPU per blocked answer of every server as
# a multiple of it.
function floorLines(   floor, s, k, cell) {
  if (!has("echo", "blocked.cpu_us")) return
  floor = get("echo", "blocked.cpu_us")
  printf "%-60s", "Bare UDP echo floor: CPU per datagram (us)"
  for (s = 1; s <= 4; s++) printf " %13s", sprintf("%.2f", floor)
  printf " %11s %11s %11s  %s\n", "", "", "", "same cores, nothing parsed"
  k = "echo" SUBSEP "blocked.cpu_us"
  if (n[k] >= 2) {
    printf "%-60s", "    lowest..highest round"
    for (s = 1; s <= 4; s++) printf " %13s", sprintf("%.2f..%.2f", low[k], high[k])
    printf "\n"
  }
  printf "%-60s", "  CPU per blocked answer / the floor"
  for (s = 1; s <= 4; s++) {
    cell = "-"
    if (has(servers[s], "blocked.cpu_us") && floor > 0) cell = sprintf("%.2fx", get(servers[s], "blocked.cpu_us") / floor)
    printf " %13s", cell
  }
  printf " %11s %11s %11s  %s  %s\n", "", "", "", "Hearthwall 2x", verdict(floor > 0 && atMostValue("blocked.cpu_us", 2 * floor))
  # The echo beside the peers, its ratio to each in the ratio columns: what a server that parses
  # nothing reaches on this machine. A goal beyond it (twice Unbound'"'"'s rate, half its CPU) cannot be
  # met here by any server, however little it does.
  lineOf("echo", "  the floor against the peers: queries/s at saturation", "blocked.qps", 0, "the echo in the first column and the ratios")
  lineOf("echo", "  the floor against the peers: CPU per datagram (us)", "blocked.cpu_us", 2, "the echo in the first column and the ratios")
}
# A figure that is no measure to compare (which of the runs something was): the value of each
# server, no ratios.
function placeLine(label, key, note,   s) {
  if (!has("hearthwall", key)) return
  printf "%-60s", label
  for (s = 1; s <= 4; s++) printf " %13s", show(servers[s], key, 0)
  printf " %11s %11s %11s  %s\n", "", "", "", note
}
# One figure of the echo (the floor), in the first column, with its lowest and highest round.
function echoLine(label, key, decimals,   k) {
  if (!has("echo", key)) return
  k = "echo" SUBSEP key
  printf "%-60s %13s", label, sprintf("%.*f", decimals, get("echo", key))
  if (n[k] >= 2) printf "  (rounds %.*f..%.*f)", decimals, low[k], decimals, high[k]
  printf "\n"
}
function atMostValue(key, limit) { return has("hearthwall", key) && get("hearthwall", key) <= limit }
# Whether every server measured kept at least 95 % of what it can use of its cores busy in every
# round of a figure (dnsmasq, on one thread, can use one of them).
function saturated(key,   s, k, any, usable) {
  any = 0
  for (s = 1; s <= 4; s++) {
    k = servers[s] SUBSEP key
    if (!(k in n)) continue
    any = 1
    usable = has(servers[s], "usable_share") ? get(servers[s], "usable_share") : 100
    if (low[k] < 0.95 * usable) return 0
  }
  return any
}
# Per server, the saturation rounds in which the cores of dnsperf were 95 % busy or more while the server
# kept less than 95 % of what it can use of its own: rounds the load generator, not the server,
# set. Their rates and the CPU per answer say what the generator could send, not what the server
# could answer; the check above still counts them.
function generatorLine(   s, r, k, usable, set, count, cell) {
  printf "%-60s", "  rounds set by the load generator (of those run)"
  for (s = 1; s <= 4; s++) {
    set = 0; count = 0; cell = "-"
    usable = has(servers[s], "usable_share") ? get(servers[s], "usable_share") : 100
    for (r = 1; r <= rounds; r++) {
      if (!((servers[s], "blocked.cpu_client", r) in byRound) || !((servers[s], "blocked.cpu_share", r) in byRound)) continue
      set++
      if (byRound[servers[s], "blocked.cpu_client", r] >= 95 && byRound[servers[s], "blocked.cpu_share", r] < 0.95 * usable) count++
    }
    if (set > 0) cell = count "/" set
    printf " %13s", cell
  }
  printf " %11s %11s %11s  %s\n", "", "", "", "dnsperf 95 % busy, the server not"
}
# The CPU rows of a query set.
function cpuLines(set, saturating) {
  line("  CPU per answer (us, the process tree)", set ".cpu_us", 2, "", "")
  line("  its cores: the server (process + softirq), %", set ".cpu_share", 0, saturating ? "95 % of what it can use" : "",
       saturating ? verdict(saturated(set ".cpu_share")) : "")
  line("  its cores: of which softirq, %", set ".cpu_softirq", 0, "", "")
  line("  its cores: others, %", set ".cpu_others", 0, "", "")
  line("  dnsperf cores busy, %", set ".cpu_client", 0, "", "")
}
function report(   i, s, set, goal, v, rss, after, stale, stub, slowest, r, loads, rate, rates) {
  split("hearthwall dnsmasq unbound dnsdist", servers, " ")
  rounds = 0
  for (k in byRound) { split(k, parts, SUBSEP); if (parts[3] + 0 > rounds) rounds = parts[3] + 0 }
  printf "%-60s %13s %13s %13s %13s %11s %11s %11s  %s\n", "figure (median of the rounds)", "Hearthwall", "dnsmasq",
    "Unbound", "dnsdist", "HW/dnsmasq", "HW/Unbound", "HW/dnsdist", "goal"
  printf "%s\n", "--------------------------------------------------------------------------------------------------------------------------------------------------------------------------------"
  line("Blocked names: highest loss-free queries/s", "blocked.lossfree_qps", 0, "2x Unbound",
       verdict(atLeast("blocked.lossfree_qps", "unbound", 2)))
  line("  at saturation: queries/s", "blocked.qps", 0, "", "")
  line("  at saturation: lost queries (sum)", "blocked.lost", 0, "", "")
  line("Blocked names: CPU per answer (us)", "blocked.cpu_us", 2, "0.5x Unbound",
       verdict(atMost("blocked.cpu_us", "unbound", 0.5)))
  cpuLines("blocked", 1)
  generatorLine()
  floorLines()
  split(list["run" SUBSEP "paced_rates", 1], rates, " ")
  for (i = 1; i in rates; i++) {
    rate = rates[i]
    line("Blocked names: paced at " rate " q/s: p99 latency (ms)", "paced" rate ".p99_ms", 3, "1.1x dnsdist",
         verdict(atMost("paced" rate ".p99_ms", "dnsdist", 1.1)))
    line("Blocked names: paced at " rate " q/s: CPU per answer (us)", "paced" rate ".cpu_us", 2, "1.2x dnsdist",
         verdict(atMost("paced" rate ".cpu_us", "dnsdist", 1.2)))
    echoLine("  the bare UDP echo at this pace: p99 (ms)", "paced" rate ".p99_ms", 3)
    echoLine("  the bare UDP echo at this pace: CPU per datagram (us)", "paced" rate ".cpu_us", 2)
    line("  paced at " rate " q/s: average latency (ms)", "paced" rate ".avg_ms", 3, "", "")
    line("  paced at " rate " q/s: lost queries (sum)", "paced" rate ".lost", 0, "", "")
    line("  paced at " rate " q/s: machine wake-up p99 (ms)", "paced" rate ".wake_p99_ms", 3, "", "")
  }
  # A household pace: what an answer costs when the server sleeps between queries.
  split(list["run" SUBSEP "family_rates", 1], rates, " ")
  for (i = 1; i in rates; i++) {
    rate = rates[i]
    line("A family'"'"'s pace: blocked names at " rate " q/s: CPU per answer (us)", "family-blocked" rate ".cpu_us", 2,
         "1.0x Unbound", verdict(atMost("family-blocked" rate ".cpu_us", "unbound", 1.0)))
    echoLine("  the bare UDP echo at this pace: CPU per datagram (us)", "family-blocked" rate ".cpu_us", 2)
    line("  blocked names at " rate " q/s: p99 latency (ms)", "family-blocked" rate ".p99_ms", 3, "", "")
    line("A family'"'"'s pace: allowed names at " rate " q/s: CPU per answer (us)", "family-allowed" rate ".cpu_us", 2,
         "1.0x Unbound", verdict(atMost("family-allowed" rate ".cpu_us", "unbound", 1.0)))
    line("  allowed names at " rate " q/s: p99 latency (ms)", "family-allowed" rate ".p99_ms", 3, "", "")
  }
  line("Work left by the runs of a round, done before the next: CPU (ms)", "left_over_cpu_ms", 0, "", "")
  split("unique repeat", sets, " ")
  names["unique"] = "Unique allowed names"; names["repeat"] = "Repeating allowed set"
  for (i = 1; i <= 2; i++) {
    set = sets[i]
    v = verdict(atLeast(set ".qps", "unbound", 2) && atLeast(set ".qps", "dnsdist", 0.95))
    line(names[set] ": queries/s", set ".qps", 0, "2x Unbound, 0.95x dnsdist", v)
    line("  p99 latency (ms)", set ".p99_ms", 3, "", "")
    goal = ""; v = ""
    if (set == "unique") { goal = "none"; v = verdict(has("hearthwall", set ".lost") && get("hearthwall", set ".lost") == 0) }
    line("  lost queries (sum)", set ".lost", 0, goal, v)
    line("  answers other than NOERROR, %", set ".not_noerror", 1, "", "")
    cpuLines(set, 0)
  }
  line("Page load: 60 lookups at once: time to the last answer (ms)", "page.p50_ms", 3, "at most the best peer",
       verdict(atMostBestPeer("page.p50_ms")))
  bursts = value["run", "page_bursts"]
  line("  worst of the " bursts " bursts (p99) (ms)", "page.p99_ms", 3, "at most the best peer",
       verdict(atMostBestPeer("page.p99_ms")))
  placeLine("    which burst that was (in the order run)", "page.worst_burst", "the first follows the rounds")
  line("  unanswered lookups (of " 60 * bursts ")", "page.unanswered", 0, "", "")
  rss = get("hearthwall", "rss_loaded_kb"); after = get("hearthwall", "rss_after_kb")
  line("RSS with the list loaded (MB)", "rss_loaded_kb", 1, "60 MB", verdict(has("hearthwall", "rss_loaded_kb") && rss <= 60))
  line("RSS after the runs (MB)", "rss_after_kb", 1, "60 MB", verdict(has("hearthwall", "rss_after_kb") && after <= 60))
  line("Peak RSS (MB)", "hwm_kb", 1, "", "")
  line("Start to first blocked answer (ms)", "startup_ms", 1, "under 1000 ms",
       verdict(has("hearthwall", "startup_ms") && get("hearthwall", "startup_ms") < 1000))
  stale = value["hearthwall-stale", "startup_ms"]
  printf "%-60s %13s %13s %13s %13s %11s %11s %11s  %s  %s\n", "  same, list stale, its download hanging",
    (stale == "" ? "-" : sprintf("%.1f", stale)), "-", "-", "-", "-", "-", "-", "answering never waits",
    (stale == "" ? "" : verdict(stale < 1000))
  line("First \"Last 30 days\" statistics after a start: CPU (ms)", "first_stats_cpu_ms", 1, "250 ms",
       verdict(has("hearthwall", "first_stats_cpu_ms") && high["hearthwall" SUBSEP "first_stats_cpu_ms"] <= 250))
  line("  time to the whole reply (ms)", "first_stats_ms", 1, "", "")
  line("  rows counted", "first_stats_rows", 0, "", "")
  line("Threads", "threads", 0, "", "")
  printf "\n"
  stub = get("stub", "unique.qps"); slowest = 1
  for (i = 1; i <= 4; i++)
    for (j = 1; j <= 2; j++)
      if (has(servers[i], sets[j] ".qps") && get(servers[i], sets[j] ".qps") >= stub) slowest = 0
  printf "Stub upstream alone: %.0f queries/s (%s every forwarding server under test); dnsperf cores %.0f %% busy\n", stub,
    (slowest ? "faster than" : "NOT faster than"), get("stub", "unique.cpu_client")
  loads = ""
  for (r = 1; r <= rounds; r++) if (("run", "round_load", r) in byRound) loads = loads " " byRound["run", "round_load", r]
  printf "Machine: %s cores; load average (1, 5, 15 min) %s before, %s after; at each round'"'"'s start (1 min):%s\n",
    value["run", "nproc"], list["run" SUBSEP "load_before", 1], list["run" SUBSEP "load_after", 1], loads
  if (settings != "") while ((getline l < settings) > 0) print l
}' "$results"
