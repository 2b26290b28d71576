#!/usr/bin/env bash
# Prints the peer benchmark's table from its results file (server, figure, value per line):
# every figure for Hearthwall, dnsmasq and Unbound, Hearthwall's ratio to each peer, and the goal.
#   bench/peers/table.sh RESULTS.tsv [SETTINGS.txt]
set -euo pipefail
results=$1
settings=${2:-}

awk -F'\t' -v settings="$settings" '
# A figure measured in several rounds: the median, or for counts of queries the sum.
{
  k = $1 SUBSEP $2
  if ($2 ~ /\.(lost|sent)$/) value[k] += $3
  else { n[k]++; list[k, n[k]] = $3 }
  seen[k] = 1
}
END {
  for (k in n) {
    m = n[k]
    for (i = 1; i <= m; i++) sorted[i] = list[k, i] + 0
    for (i = 2; i <= m; i++) for (j = i; j > 1 && sorted[j - 1] > sorted[j]; j--) { t = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = t }
    value[k] = (m % 2) ? sorted[(m + 1) / 2] : (sorted[m / 2] + sorted[m / 2 + 1]) / 2
  }
  report()
}
function has(server, key) { return ((server, key) in seen) }
function get(server, key,   v) {
  v = value[server, key]
  if (key ~ /_kb$/) v = v / 1024
  return v
}
function show(server, key, decimals) {
  if (!has(server, key)) return "-"
  return sprintf("%.*f", decimals, get(server, key))
}
function ratio(key, peer,   h, p) {
  if (!has("hearthwall", key) || !has(peer, key)) return "-"
  h = get("hearthwall", key); p = get(peer, key)
  if (p == 0) return (h == 0 ? "=" : "-")
  return sprintf("%.2fx", h / p)
}
function line(label, key, decimals, goal, verdict) {
  printf "%-44s %12s %12s %12s %11s %11s  %s%s\n", label, show("hearthwall", key, decimals),
    show("dnsmasq", key, decimals), show("unbound", key, decimals), ratio(key, "dnsmasq"), ratio(key, "unbound"),
    goal, (verdict == "" ? "" : "  " verdict)
}
function verdict(ok) { return ok ? "[met]" : "[MISSED]" }
function report() {
  printf "%-44s %12s %12s %12s %11s %11s  %s\n", "figure", "Hearthwall", "dnsmasq", "Unbound", "HW/dnsmasq",
    "HW/Unbound", "goal"
  printf "%s\n", "---------------------------------------------------------------------------------------------------------------------------------"
  split("blocked unique repeat", sets, " ")
  names["blocked"] = "Blocked names"; names["unique"] = "Unique allowed names"; names["repeat"] = "Repeating allowed set"
  for (i = 1; i <= 3; i++) {
    s = sets[i]
    goal = ""; v = ""
    if (s != "repeat") {
      goal = "more than Unbound"
      v = verdict(get("hearthwall", s ".qps") > get("unbound", s ".qps"))
    }
    line(names[s] ": queries/s", s ".qps", 0, goal, v)
    line(names[s] ": average latency (ms)", s ".avg_ms", 3, "", "")
    goal = ""; v = ""
    if (s == "blocked") { goal = "under 1 ms"; v = verdict(get("hearthwall", s ".p99_ms") < 1) }
    line(names[s] ": p99 latency (ms)", s ".p99_ms", 3, goal, v)
    goal = ""; v = ""
    if (s == "unique") { goal = "none"; v = verdict(get("hearthwall", s ".lost") == 0) }
    line(names[s] ": lost queries", s ".lost", 0, goal, v)
    if (s == "blocked") {
      line("  paced at " value["run", "paced_rate"] " q/s: average latency (ms)", "paced.avg_ms", 3, "", "")
      line("  paced: p99 latency (ms)", "paced.p99_ms", 3, "", "")
      line("  paced: lost queries", "paced.lost", 0, "", "")
    }
  }
  rss = get("hearthwall", "rss_loaded_kb")
  line("RSS with the list loaded (MB)", "rss_loaded_kb", 1, "under dnsmasq, aim 60 MB",
       verdict(rss < get("dnsmasq", "rss_loaded_kb")) (rss <= 60 ? " [60 MB met]" : " [60 MB MISSED]"))
  line("RSS after the runs (MB)", "rss_after_kb", 1, "", "")
  line("Peak RSS (MB)", "hwm_kb", 1, "", "")
  line("Start to first blocked answer (ms)", "startup_ms", 1, "under 1000 ms",
       verdict(get("hearthwall", "startup_ms") < 1000))
  stale = value["hearthwall-stale", "startup_ms"]
  printf "%-44s %12s %12s %12s %11s %11s  %s  %s\n", "  same, list stale and its download hanging", \
    (stale == "" ? "-" : sprintf("%.1f", stale)), "-", "-", "-", "-", "answering never waits", \
    (stale == "" ? "" : verdict(stale < 1000))
  line("Threads", "threads", 0, "", "")
  printf "\n"
  stub = get("stub", "unique.qps"); slowest = 1
  split("hearthwall dnsmasq unbound", servers, " ")
  for (i = 1; i <= 3; i++)
    for (j = 2; j <= 3; j++)
      if (has(servers[i], sets[j] ".qps") && get(servers[i], sets[j] ".qps") >= stub) slowest = 0
  printf "Stub upstream alone: %.0f queries/s (%s every forwarding server under test)\n", stub,
    (slowest ? "faster than" : "NOT faster than")
  if (settings != "") while ((getline l < settings) > 0) print l
}' "$results"
