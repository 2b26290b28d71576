#!/usr/bin/env bash
# Prints the flood benchmark's table in Markdown from its results file (server, load, figure, value
# per line): one row per load and server, Hearthwall's goals it missed, then the app-socket check.
#   bench/flood/table.sh RESULTS.tsv [SETTINGS.txt]
set -euo pipefail
results=$1
settings=${2:-}

awk -F'\t' -v settings="$settings" '
{ value[$1, $2, $3] = $4; seen[$1, $2] = 1; if ($3 == "duration_s") duration = $4 }
function has(s, l, k) { return ((s, l, k) in value) }
function get(s, l, k) { return value[s, l, k] + 0 }
function count(n) {
  if (n >= 1e6) return sprintf("%.1fM", n / 1e6)
  if (n >= 1e4) return sprintf("%.0fk", n / 1e3)
  return sprintf("%d", n)
}
function percent(part, whole) { return whole > 0 ? sprintf("%.0f%%", 100 * part / whole) : "-" }
# What the flood queries of a row got, summed over the kinds that row sends.
function outcome(s, l,   kinds, n, i, k, sent, ok, fail, other, none) {
  if (l == "forward") kinds = "forward"
  else if (l == "normal") kinds = "forward repeat"
  else kinds = l
  n = split(kinds, list, " ")
  for (i = 1; i <= n; i++) {
    k = list[i]
    sent += get(s, l, k ".sent"); ok += get(s, l, k ".noerror"); fail += get(s, l, k ".servfail")
    other += get(s, l, k ".nxdomain") + get(s, l, k ".refused") + get(s, l, k ".formerr") + get(s, l, k ".other")
    none += get(s, l, k ".none")
  }
  return percent(ok, sent) " / " percent(fail, sent) " / " percent(other, sent) " / " percent(none, sent)
}
function badness(s, l) { return get(s, l, "probes_late") + get(s, l, "probes_missing") }
# The goals Hearthwall missed on a row: a probe later than 1 s, worse than Unbound, RSS over twice
# its start plus 64 MB, descriptors not back to the start, a forward not answered within 1 s.
function missed(l,   m, limit) {
  m = ""
  if (badness("hearthwall", l) > 0) m = m ", probes"
  if (has("unbound", l, "probes_sent") &&
      (badness("hearthwall", l) > badness("unbound", l) ||
       get("hearthwall", l, "probe_longest_gap_ms") > get("unbound", l, "probe_longest_gap_ms") + 200)) m = m ", worse than Unbound"
  limit = 2 * get("hearthwall", "start", "rss_kb") + 65536
  if (get("hearthwall", l, "rss_peak_kb") > limit) m = m ", RSS"
  if (get("hearthwall", l, "fds_after") > get("hearthwall", l, "fds_start") || get("hearthwall", l, "fds_after") < 0) m = m ", descriptors"
  if (get("hearthwall", l, "recover_first_ms") < 0 || get("hearthwall", l, "recover_first_ms") > 1000) m = m ", recovery"
  if (has("hearthwall", l, "died")) m = m ", died"
  return m == "" ? "none" : substr(m, 3)
}
function row(s, l, title,   late, gap, rec, name) {
  if (!((s, l) in seen)) return
  name = (s == "hearthwall") ? "Hearthwall" : "Unbound"
  gap = get(s, l, "probe_longest_gap_ms") / 1000
  rec = get(s, l, "recover_first_ms")
  printf "| %s | %s | %s/s | %d / %d of %d | %.1f s | %.0f (%.0f) | %d (%d) | %d | %s | %s | %s |\n", title, name,
    count(get(s, l, "rate_achieved")), get(s, l, "probes_late"), get(s, l, "probes_missing"), get(s, l, "probes_sent"),
    gap, get(s, l, "rss_peak_kb") / 1024, get(s, "start", "rss_kb") / 1024, get(s, l, "fds_peak"),
    get(s, "start", "fds"), get(s, l, "fds_after"), outcome(s, l),
    (rec < 0 ? "none in 2 s" : sprintf("%.0f ms", rec)) (has(s, l, "died") ? "; server died" : ""),
    (s == "hearthwall" ? missed(l) : "")
}
END {
  titles["forward"] = "unique names, upstream silent"
  titles["malformed"] = "malformed and mutated datagrams"
  titles["blocked"] = "unique blocked names"
  titles["normal"] = "normal traffic, upstream silent"
  print "| Load (" duration + 0 " s each) | Server | Sent | Probes late / missing of sent | Longest probe gap | Peak RSS MB (at start) | Peak descriptors (at start) | Descriptors after | Flood queries got: answered / SERVFAIL / other / nothing | Fresh forward answered after the flood | Hearthwall goals missed |"
  print "|---|---|---|---|---|---|---|---|---|---|---|"
  split("forward malformed blocked normal", loads, " ")
  for (i = 1; i <= 4; i++) {
    l = loads[i]
    target = has("hearthwall", l, "rate_target") ? get("hearthwall", l, "rate_target") : get("unbound", l, "rate_target")
    title = "~" count(target) "/s " titles[l]
    row("hearthwall", l, title)
    row("unbound", l, title)
  }
  if (has("hearthwall", "log", "rows_dropped")) {
    printf "\nActivity log rows Hearthwall dropped over the run (every load above): %d\n", get("hearthwall", "log", "rows_dropped")
  }
  if (has("hearthwall", "app", "requests")) {
    printf "\n| Control socket | Hearthwall | Goal |\n|---|---|---|\n"
    printf "| %d concurrent status requests | %d replied, %d closed without a reply, %d timed out, %d not connected (all done after %.0f ms) | all replied |\n",
      get("hearthwall", "app", "requests"), get("hearthwall", "app", "replied"), get("hearthwall", "app", "closed"),
      get("hearthwall", "app", "timed_out"), get("hearthwall", "app", "connect_failed"), get("hearthwall", "app", "all_ms")
  }
  if (settings != "") { printf "\n"; while ((getline line < settings) > 0) print line }
}' "$results"
