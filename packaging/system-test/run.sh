#!/usr/bin/env bash
# The system test: the hearthwall-helper package of this checkout, installed on Debian 12 with its
# own systemd as PID 1, in a container (systemd-nspawn, private network) on this computer. What it
# checks is what only a real systemd shows: the units start the daemon as hearthwall-dns with
# CAP_NET_BIND_SERVICE alone; the probe name answers; the socket's owner, group and mode and who
# gets through it; a saved configuration survives a restart; an earlier name's state is adopted at
# boot; a start that keeps failing ends in "failed"; the app's uninstall leaves nothing listening,
# a reinstall or an upgrade of the package keeps it so, and the app's install brings everything
# back; an upgrade restarts what runs, and what failed; a start that fails leaves the package
# configured; updates of ufw and polkitd leave the daemon running; a crash restarts the daemon
# with its sockets, and so does a hang, through the watchdog; the plain off command the install
# gives keeps everything off (no request or query starts anything, an upgrade keeps it off) until
# the on command; a masked unit stays off through an upgrade and is said; removing the package
# stops everything and masks nothing; a start policy-rc.d refuses is never called "started"; a
# port 53 held by another program at install is named with the step for it, and after that step
# DNS answers within 5 s; purging removes the state, the firewall rules the daemon added and
# everything of ours in /run.
#
# The Debian tree is made once with debootstrap and kept under build/system-test/ (made again when
# the package's dependencies change); each run boots a fresh copy. Commands run inside through
# nsenter on the container's PID 1; the socket and the bus are reached through /proc/<pid>/root.
# Skips, saying why, where it can't run (not root, no network for the first tree, no container).
#
# Usage: packaging/system-test/run.sh   (as root; JOBS sets the build's parallelism)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# The unit names, as the package's scripts have them.
# shellcheck source=SCRIPTDIR/../../helper/hearthwall-units
. "$root/helper/hearthwall-units"
work=${SYSTEM_TEST_DIR:-$root/build/system-test}
debug=${SYSTEM_TEST_DEBUG_BUILD:-$root/build/debug}
jobs=${JOBS:-$(nproc)}
machine=hwsystest
suite=bookworm
mirror=${SYSTEM_TEST_MIRROR:-http://deb.debian.org/debian}

skip() {
  echo "system test: SKIPPED: $*"
  exit 0
}
note() { echo "system test: $*"; }

[[ $(id -u) -eq 0 ]] || skip "it must run as root (it boots a container)"
for tool in systemd-nspawn debootstrap nsenter dpkg-deb cpack dig ss python3; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done

failures=0
ok() { echo "  ok: $*"; }
fail() {
  echo "  FAIL: $*"
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: the command's success is the check's.
check() {
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

# --- The package, from this checkout: the daemon alone, Release, installed under /usr.
note "building the hearthwall-helper package"
cmake -S "$root" -B "$work/package" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEARTHWALL_TESTS=OFF \
  -DHEARTHWALL_APP=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$work/package" -j "$jobs" >/dev/null
rm -rf "$work/package/packages"
(cd "$work/package" && cpack -G DEB >/dev/null)
deb=$(ls "$work/package/packages"/hearthwall-helper_*.deb)
note "built $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"

# The app's side of the test: its unit switching, from the debug build.
if [[ ! -x "$debug/packaging/system-test/hearthwall-unit-switch" ]]; then
  cmake --build "$debug" -j "$jobs" --target hearthwall-unit-switch >/dev/null ||
    skip "the debug build ($debug) can't build hearthwall-unit-switch: run make build-debug first"
fi
switch="$debug/packaging/system-test/hearthwall-unit-switch"

# --- The Debian tree: systemd, D-Bus, and the package's dependencies, so that the container needs
# no network to install it.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g' | grep -v '^$' | sort -u | paste -sd,)
# ufw: the firewall whose DNS rules the daemon adds and the purge removes (it reads sysctl, which
# procps brings, as every Debian but a minimal tree has); polkitd, recommended, whose update (like
# ufw's) must not restart the daemon. debootstrap leaves their packages in /var/cache/apt/archives.
includes="systemd,systemd-sysv,dbus,libpam-systemd,ufw,polkitd,procps,$depends"
tree="$work/tree"
if [[ ! -d "$tree" || "$(cat "$work/tree.includes" 2>/dev/null)" != "$includes" ]]; then
  note "making a Debian $suite tree with debootstrap (once; kept in $tree)"
  rm -rf "$tree" "$tree.new"
  if ! debootstrap --variant=minbase --include="$includes" "$suite" "$tree.new" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -5 "$work/debootstrap.log"
    rm -rf "$tree.new"
    skip "debootstrap could not make a $suite tree from $mirror (see $work/debootstrap.log)"
  fi
  # No console login, and the same machine id on every boot.
  rm -f "$tree.new/etc/systemd/system/getty.target.wants/"* 2>/dev/null || true
  echo "$includes" >"$work/tree.includes"
  mv "$tree.new" "$tree"
fi

run="$work/run"
rm -rf "$run"
cp -a "$tree" "$run"
cp "$deb" "$run/root/hearthwall-helper.deb"
# The same package as a later version, for the upgrades.
version=$(dpkg-deb -f "$deb" Version)
rm -rf "$work/upgrade"
dpkg-deb -R "$deb" "$work/upgrade"
sed -i "s/^Version: .*/Version: $version+upgrade1/" "$work/upgrade/DEBIAN/control"
dpkg-deb -b "$work/upgrade" "$run/root/hearthwall-helper-upgrade.deb" >/dev/null

nspawn_pid=
pid=
boot() {
  systemd-nspawn -D "$run" -b --private-network --register=no --keep-unit -M "$machine" \
    --console=passive </dev/null >>"$work/console.log" 2>&1 &
  nspawn_pid=$!
  pid=
  for _ in $(seq 100); do
    pid=$(pgrep -P "$nspawn_pid" | head -n 1 || true)
    [[ -n "$pid" ]] && [[ "$(cat "/proc/$pid/comm" 2>/dev/null)" == systemd ]] && break
    pid=
    sleep 0.1
  done
  [[ -n "$pid" ]] || { tail -20 "$work/console.log"; skip "the container did not boot (see $work/console.log)"; }
  # Until the boot has finished (the bus may not answer at first).
  local state=
  for _ in $(seq 600); do
    state=$(nsenter -t "$pid" -a systemctl is-system-running 2>/dev/null || true)
    [[ "$state" == running || "$state" == degraded ]] && break
    sleep 0.1
  done
  note "booted (PID 1 on the host: $pid, system state: $state)"
}
poweroff() {
  [[ -n "$nspawn_pid" ]] || return 0
  nsenter -t "$pid" -a systemctl poweroff >/dev/null 2>&1 || kill "$nspawn_pid" 2>/dev/null || true
  for _ in $(seq 300); do
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
}
trap poweroff EXIT

inside() { nsenter -t "$pid" -a "$@"; }
dns() { nsenter -t "$pid" -n dig +short +time=1 +tries=1 @127.0.0.1 "$@" 2>/dev/null; }
# until SECONDS COMMAND...: true once the command succeeds within that time.
until_true() {
  local limit=$1
  shift
  for _ in $(seq $((limit * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
answers() { [[ "$(dns "$1")" == "$2" ]]; }
active() { [[ "$(inside systemctl is-active "$1" 2>/dev/null)" == active ]]; }
# client USER OPERATION [FILE]: one request through the socket as that container user.
client() {
  local user=$1
  shift
  local uid gids
  uid=$(inside id -u "$user")
  gids=$(inside id -G "$user" | tr ' ' ',')
  python3 "$root/packaging/system-test/helper-client.py" --folder "/proc/$pid/root/run/hearthwall" \
    --uid "$uid" --gids "$gids" "$@"
}
field() { python3 -c 'import json,sys; v=json.load(sys.stdin).get(sys.argv[1]); print("" if v is None else v)' "$1"; }
nothing_listens() {
  [[ -z "$(nsenter -t "$pid" -n ss -H -lnu 'sport = :53')" && -z "$(nsenter -t "$pid" -n ss -H -lnt 'sport = :53')" ]] &&
    ! inside test -e /run/hearthwall/helper.sock
}
# configuration GENERATED-AT BLOCKED-NAME: a household document with one blocked name for every
# client that is no known device, and 9.9.9.9 upstream.
configuration() {
  cat <<JSON
{"schemaVersion": 1, "generatedAt": $1, "dnsEnabled": true, "preventSleep": false, "failMode": "open",
 "timeZone": "UTC", "upstreamResolver": "9.9.9.9", "fallbackResolver": "1.0.0.1",
 "blocklistSources": [], "devices": [], "profiles": {},
 "defaultPolicy": {"allowListMode": false, "allowedDomains": [], "blockedCategories": [], "safeSearch": false,
   "schedules": [], "blockedDomains": [{"domain": "$2", "ruleID": "00000000-0000-4000-8000-0000000000A1"}]}}
JSON
}
# The filter answers a blocked name with 0.0.0.0 itself (the container has no upstream to ask).
blocked() { answers "$1" 0.0.0.0; }

boot
note "installing the package inside: dpkg -i"
if inside dpkg -i /root/hearthwall-helper.deb >"$work/install.log" 2>&1; then
  ok "the package installs ($(grep -c '^hearthwall-setup:' "$work/install.log") setup lines)"
else
  fail "the package installs"
  cat "$work/install.log"
fi

check "... whose last line says it started and answers" \
  grep -q "^hearthwall-setup: started: .*(DNS answers on port 53)\$" <<<"$(grep -v '^hearthwall-setup: to switch the filter off' "$work/install.log" | tail -n 1)"
check "... and which says who may use the app" grep -q "usermod -aG hearthwall <user>" "$work/install.log"

# --- The daemon under its units.
check "hearthwall-helper.service is active" until_true 20 active hearthwall-helper.service
main_pid=$(inside systemctl show -p MainPID --value hearthwall-helper.service)
dns_uid=$(inside id -u hearthwall-dns)
status=$(inside cat "/proc/$main_pid/status" 2>/dev/null || true)
check "it serves as hearthwall-dns (uid $dns_uid, all four ids)" \
  grep -Eq "^Uid:[[:space:]]+$dns_uid[[:space:]]+$dns_uid[[:space:]]+$dns_uid[[:space:]]+$dns_uid\$" <<<"$status"
check "its effective capabilities are CAP_NET_BIND_SERVICE alone (CapEff 0x400)" \
  grep -q "^CapEff:[[:space:]]*0000000000000400\$" <<<"$status"
check "the probe name answers 192.0.2.53" until_true 10 answers probe.hearthwall.test 192.0.2.53

# --- The control socket.
check "the socket is root:hearthwall 0660" \
  test "$(inside stat -c '%U:%G %a' /run/hearthwall/helper.sock)" == "root:hearthwall 660"
inside useradd --create-home member
inside usermod -aG hearthwall member
inside useradd --create-home stranger
reply=$(client member status || true)
check "a member of hearthwall gets a status reply (protocol 8)" test "$(field protocolVersion <<<"$reply" 2>/dev/null)" == 8
reply=$(client stranger status || true)
check "a stranger gets nothing ($reply)" test "${reply%%:*}" == refused

# --- A saved configuration survives a restart.
configuration 800000000.25 blocked.example >"$work/configuration.json"
reply=$(client member apply "$work/configuration.json" || true)
check "a member's configuration is applied ($reply)" test "$(field ok <<<"$reply" 2>/dev/null)" == True
check "its blocked name is answered by the filter" until_true 5 blocked blocked.example
inside systemctl restart hearthwall-helper.service
check "after a restart the daemon is active again" until_true 20 active hearthwall-helper.service
check "... serving the saved configuration" until_true 10 blocked blocked.example
reply=$(client member status || true)
check "... whose time and upstream the status reports" \
  test "$(field configurationGeneratedAt <<<"$reply")/$(field upstreamResolver <<<"$reply")" == "800000000.25/9.9.9.9"

# --- Logs: one line per entry, no build paths, no line per request.
journal=$(inside journalctl -o json --no-pager -u hearthwall-helper.service -u hearthwall-firewall.service 2>/dev/null || true)
# journal_find TEST: the first of the daemon's own entries (not systemd's about it) for which the
# Python expression TEST on `entry` holds.
journal_find() {
  python3 -c '
import json, sys
for line in sys.stdin:
    try: entry = json.loads(line)
    except ValueError: continue
    if "HEARTHWALL_SUBSYSTEM" in entry and ('"$1"'): print(entry.get("MESSAGE")); break
' <<<"$journal"
}
check "the daemon logs to the journal" test -n "$(journal_find True)"
check "no entry of the daemon's carries a source file path" test -z "$(journal_find '"CODE_FILE" in entry')"
check "no entry per app request" test -z "$(journal_find '"Accepted control socket connection" in str(entry.get("MESSAGE"))')"
check "no message spans lines" test -z "$(journal_find '"\n" in str(entry.get("MESSAGE"))')"
check "with ufw inactive nothing about it fails" test -z "$(journal_find '"ufw" in str(entry.get("MESSAGE")) and int(entry.get("PRIORITY", 6)) <= 3')"
check "... and the status says the firewall is off" test "$(client member status | field firewallState)" == off
check "a refused sleep inhibitor is told once, with its reason" \
  test "$(grep -c "Couldn't keep the computer awake: " <<<"$journal")" -le 1
inside journalctl --no-pager -u hearthwall-helper.service -u hearthwall-firewall.service >"$work/journal.txt" 2>&1 || true

# --- The app's uninstall (its unit lists, through its service-manager layer on the container's
# bus) leaves nothing listening, and nothing starts again; its install brings it all back.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=/proc/$pid/root/run/dbus/system_bus_socket"
check "the app's uninstall succeeds" "$switch" off
check "... and nothing listens on port 53 or at the socket path" until_true 10 nothing_listens
reply=$(client root status || true)
check "... a status request starts nothing ($reply)" test "${reply%%:*}" == refused
sleep 2
check "... and two seconds later still nothing listens" nothing_listens
check "... every unit is inactive" test -z "$(for unit in $hearthwall_units_stop; do active "$unit" && echo "$unit"; done)"
# What the household switched off stays off when the package is installed again.
enabled_units() {
  for unit in $hearthwall_units_start; do
    [[ "$(inside systemctl is-enabled "$unit" 2>/dev/null)" == enabled ]] && echo "$unit"
  done
  return 0
}
for package in hearthwall-helper.deb hearthwall-helper-upgrade.deb; do
  what="a reinstall"
  [[ $package == *upgrade* ]] && what="an upgrade to $version+upgrade1"
  if inside dpkg -i "/root/$package" >"$work/reinstall.log" 2>&1; then
    ok "$what after the app's uninstall exits 0"
  else
    fail "$what after the app's uninstall exits 0"
    cat "$work/reinstall.log"
  fi
  sleep 2
  check "... every unit stays disabled ($(enabled_units | paste -sd' '))" test -z "$(enabled_units)"
  check "... and nothing listens on port 53 or at the socket path" nothing_listens
done
check "the app's install succeeds" "$switch" on
check "... and the daemon answers again" until_true 20 answers probe.hearthwall.test 192.0.2.53
check "... on the saved configuration" until_true 10 blocked blocked.example
unset DBUS_SYSTEM_BUS_ADDRESS

# --- An upgrade restarts what runs, with the new program.
old_pid=$(inside systemctl show -p MainPID --value hearthwall-helper.service)
if inside dpkg -i /root/hearthwall-helper.deb >"$work/upgrade.log" 2>&1; then
  ok "an install over the upgrade (a downgrade) exits 0"
else
  fail "an install over the upgrade (a downgrade) exits 0"
  cat "$work/upgrade.log"
fi
check "... and the running daemon was restarted" until_true 20 eval \
  '[[ "$(inside systemctl show -p MainPID --value hearthwall-helper.service)" != "$old_pid" ]] && active hearthwall-helper.service'
check "... and answers" until_true 20 answers probe.hearthwall.test 192.0.2.53

# --- A start that fails leaves the package configured and says why.
inside mv /var/lib/hearthwall /var/lib/hearthwall.kept
inside touch /var/lib/hearthwall
if inside dpkg -i /root/hearthwall-helper.deb >"$work/failing.log" 2>&1; then
  ok "a reinstall whose start fails exits 0"
else
  fail "a reinstall whose start fails exits 0"
  cat "$work/failing.log"
fi
check "... the package is configured (ii)" \
  test "$(inside dpkg-query -W -f '${db:Status-Abbrev}' hearthwall-helper | tr -d ' ')" == ii
check "... and the output says which unit did not start" grep -q "hearthwall-helper.service did not start" "$work/failing.log"
inside rm /var/lib/hearthwall
inside mv /var/lib/hearthwall.kept /var/lib/hearthwall
inside systemctl reset-failed hearthwall-helper.service 2>/dev/null || true
inside systemctl start hearthwall-helper.service
check "with its state folder back the daemon answers again" until_true 20 answers probe.hearthwall.test 192.0.2.53

# --- A start that keeps failing ends in "failed" instead of restarting for ever.
inside mkdir -p /run/systemd/system/hearthwall-helper.service.d
printf '[Service]\nExecStart=\nExecStart=/bin/false\n' >"/proc/$pid/root/run/systemd/system/hearthwall-helper.service.d/fail.conf"
inside systemctl daemon-reload
inside systemctl restart hearthwall-helper.service 2>/dev/null || true
failed() { [[ "$(inside systemctl is-active hearthwall-helper.service 2>/dev/null)" == failed ]]; }
check "a start that keeps failing ends in failed" until_true 40 failed
restarts=$(inside systemctl show -p NRestarts --value hearthwall-helper.service)
sleep 3
check "... after $restarts restarts, and stays there" test "$(inside systemctl show -p NRestarts --value hearthwall-helper.service)" == "$restarts"
inside rm -r /run/systemd/system/hearthwall-helper.service.d
inside systemctl daemon-reload

# --- An upgrade restarts what the household enabled, failed or not.
if inside dpkg -i /root/hearthwall-helper-upgrade.deb >"$work/upgrade-failed.log" 2>&1; then
  ok "an upgrade over the failed daemon exits 0"
else
  fail "an upgrade over the failed daemon exits 0"
  cat "$work/upgrade-failed.log"
fi
check "... and starts it again" until_true 20 active hearthwall-helper.service
check "... which answers" until_true 20 answers probe.hearthwall.test 192.0.2.53
check "... as its output says" grep -q "^hearthwall-setup: restarted: .*hearthwall-helper.service" "$work/upgrade-failed.log"

# --- Other packages' updates leave the household's DNS alone: the daemon asks logind and ufw
# afresh by itself.
old_pid=$(inside systemctl show -p MainPID --value hearthwall-helper.service)
for package in ufw polkitd; do
  archive=$(cd "/proc/$pid/root" && ls var/cache/apt/archives/"${package}"_*.deb 2>/dev/null | head -n 1)
  if [[ -n "$archive" ]] && inside dpkg -i "/$archive" >"$work/other-$package.log" 2>&1; then
    ok "an update (reinstall) of $package"
  else
    fail "an update (reinstall) of $package ($archive)"
    cat "$work/other-$package.log" 2>/dev/null || true
  fi
done
sleep 1
check "... did not restart the daemon (pid $old_pid)" \
  test "$(inside systemctl show -p MainPID --value hearthwall-helper.service)" == "$old_pid"

# --- A crash: systemd restarts the daemon, and its sockets serve on.
old_pid=$(inside systemctl show -p MainPID --value hearthwall-helper.service)
inside kill -KILL "$old_pid"
restarted() {
  local now
  now=$(inside systemctl show -p MainPID --value hearthwall-helper.service)
  [[ "$now" != 0 && "$now" != "$old_pid" ]] && active hearthwall-helper.service
}
check "after a crash the daemon is restarted" until_true 20 restarted
check "... and answers" until_true 20 answers probe.hearthwall.test 192.0.2.53
reply=$(client member status || true)
check "... and at its control socket" test "$(field protocolVersion <<<"$reply" 2>/dev/null)" == 8

# --- A daemon that stops answering says nothing more to systemd's watchdog, which ends it and
# starts it again. The unit's 30 s, shortened by a drop-in so the test waits seconds.
dropin="/proc/$pid/root/etc/systemd/system/hearthwall-helper.service.d"
mkdir -p "$dropin"
printf '[Service]\nWatchdogSec=3s\nTimeoutAbortSec=2s\n' >"$dropin/watchdog.conf"
inside systemctl daemon-reload
inside systemctl restart hearthwall-helper.service
check "with a 3 s watchdog the daemon is active" until_true 20 active hearthwall-helper.service
old_pid=$(inside systemctl show -p MainPID --value hearthwall-helper.service)
restarts=$(inside systemctl show -p NRestarts --value hearthwall-helper.service)
sleep 10
check "... and, answering, is still the same process 10 s later" \
  test "$(inside systemctl show -p MainPID --value hearthwall-helper.service)" == "$old_pid"
check "... never restarted meanwhile" test "$(inside systemctl show -p NRestarts --value hearthwall-helper.service)" == "$restarts"
inside kill -STOP "$old_pid"
check "stopped where it stands (SIGSTOP), it is restarted" until_true 20 restarted
check "... for the watchdog, as systemd's journal says" \
  inside sh -c "journalctl --no-pager -o cat -u hearthwall-helper.service | grep -q 'Watchdog timeout'"
check "... and answers" until_true 20 answers probe.hearthwall.test 192.0.2.53
rm -rf "$dropin"
inside systemctl daemon-reload
inside systemctl reset-failed hearthwall-helper.service
inside systemctl restart hearthwall-helper.service
check "with the unit's own watchdog it answers again" until_true 20 answers probe.hearthwall.test 192.0.2.53

# --- The off command the install gave, the plain one, keeps the filter off: nothing listens, and
# neither requests at the socket nor DNS queries start anything, nor does an upgrade. The on
# command brings it back.
off=$(sed -n 's/^hearthwall-setup: to switch the filter off, and keep it off: //p' "$work/install.log")
check "the install said how to switch the filter off, plainly ($off)" test "$off" == "systemctl disable --now hearthwall-helper"
# systemctl may warn that the socket "can still" start the service: it looks at the sockets once
# the service's own stop is done, while their stops, queued with it, are still running.
inside $off >"$work/off.log" 2>&1 || true
check "... and leaves nothing listening on port 53 or at the socket path" until_true 10 nothing_listens
refusals=0
for _ in $(seq 10); do
  reply=$(client root status || true)
  [[ "${reply%%:*}" == refused ]] && refusals=$((refusals + 1))
  dns probe.hearthwall.test >/dev/null || true
done
check "... ten status requests and ten queries are all refused ($refusals)" test "$refusals" == 10
sleep 2
check "... and two seconds later still nothing listens" nothing_listens
check "... every unit is inactive" test -z "$(for unit in $hearthwall_units_stop; do active "$unit" && echo "$unit"; done)"
check "... every unit is disabled ($(enabled_units | paste -sd' '))" test -z "$(enabled_units)"
if inside dpkg -i /root/hearthwall-helper-upgrade.deb >"$work/upgrade-off.log" 2>&1; then
  ok "an upgrade while switched off exits 0"
else
  fail "an upgrade while switched off exits 0"
  cat "$work/upgrade-off.log"
fi
sleep 2
check "... keeps it off: nothing listens" nothing_listens
check "... every unit disabled" test -z "$(enabled_units)"
check "... as its output says" grep -q "^hearthwall-setup: hearthwall-helper.service is disabled: left off" "$work/upgrade-off.log"
on=$(sed -n 's/^.*or "\(systemctl enable --now [a-z-]*\)", switch it on.*$/\1/p' "$work/upgrade-off.log" | head -n 1)
check "... and gives the plain on command ($on)" test "$on" == "systemctl enable --now hearthwall-helper"
inside systemctl enable --now hearthwall-helper 2>/dev/null
check "systemctl enable --now hearthwall-helper switches it on again" \
  until_true 20 answers probe.hearthwall.test 192.0.2.53
check "... with every unit enabled" test "$(enabled_units | wc -l)" == 3

# --- A masked daemon stays off through an upgrade, said as masked, with the step.
inside systemctl mask --now hearthwall-helper.service >/dev/null 2>&1
inside dpkg -i /root/hearthwall-helper.deb >"$work/masked.log" 2>&1 || { fail "an install over a masked daemon exits 0"; cat "$work/masked.log"; }
check "an install over a masked daemon says so, with the step" \
  grep -q "^hearthwall-setup: masked: hearthwall-helper.service; left off. Switch it on with: systemctl unmask hearthwall-helper.service; systemctl enable --now hearthwall-helper" "$work/masked.log"
check "... never \"started\"" test -z "$(grep -E '^hearthwall-setup: (re)?started' "$work/masked.log")"
check "... and leaves it stopped" test -z "$(active hearthwall-helper.service && echo active)"
inside systemctl unmask hearthwall-helper.service >/dev/null 2>&1
inside systemctl enable --now hearthwall-helper 2>/dev/null
check "unmasked and switched on, it answers again" until_true 20 answers probe.hearthwall.test 192.0.2.53

# --- An earlier name's state is adopted at boot.
poweroff
rm -rf "$run/var/lib/hearthwall"
install -d -m 0700 "$run/var/lib/brightmoor"
configuration 800000100.5 adopted.example >"$run/var/lib/brightmoor/filter-configuration.json"
chmod 0600 "$run/var/lib/brightmoor/filter-configuration.json"
boot
check "after a boot with an earlier name's state the daemon is active" until_true 30 active hearthwall-helper.service
check "... its state folder is hearthwall-dns's, 0700" \
  test "$(inside stat -c '%U %a' /var/lib/hearthwall 2>/dev/null)" == "hearthwall-dns 700"
check "... serving the adopted configuration" until_true 10 blocked adopted.example
reply=$(client member status || true)
check "... whose time the status reports" test "$(field configurationGeneratedAt <<<"$reply")" == 800000100.5

# --- The firewall: switched on, the DNS port is opened when the daemon starts, with one clean line.
inside ufw allow 5353/udp >/dev/null
inside ufw --force enable >/dev/null
inside systemctl restart hearthwall-helper.service
ours() { inside ufw status | grep -c 'Hearthwall DNS' || true; }
check "after ufw enable and a restart the daemon's four rules are there" until_true 20 eval '[[ "$(ours)" == 4 ]]'
check "... said on one line" inside sh -c "journalctl --no-pager -o cat -u hearthwall-firewall.service | grep -qx 'Firewall allow for helper: Rule added, Rule added (v6) / Rule added, Rule added (v6)'"
check "... and the status says the firewall is on" test "$(client member status | field firewallState)" == on

# --- Removing the package stops everything and masks nothing.
our_run_files() { inside find /run -path /run/systemd -prune -o -name '*hearthwall*' -print 2>/dev/null; }
masked_units() {
  for unit in $hearthwall_units_start; do
    [[ "$(inside readlink "/etc/systemd/system/$unit" 2>/dev/null)" == /dev/null ]] && echo "$unit"
  done
  return 0
}
inside dpkg -r hearthwall-helper >"$work/remove.log" 2>&1 || { fail "the package is removed"; cat "$work/remove.log"; }
check "after removal nothing listens on port 53 or at the socket path" until_true 10 nothing_listens
check "... no unit is active" test -z "$(for unit in $hearthwall_units_stop; do active "$unit" && echo "$unit"; done)"
check "... none is masked ($(masked_units | paste -sd' '))" test -z "$(masked_units)"
check "... nothing of ours is left in /run ($(our_run_files | paste -sd' '))" test -z "$(our_run_files)"
check "... the state folder stays" inside test -d /var/lib/hearthwall

# --- Installed again where policy-rc.d forbids starting services: nothing starts, and the output
# says why and how to start it, never "started".
printf '#!/bin/sh\nexit 101\n' >"/proc/$pid/root/usr/sbin/policy-rc.d"
chmod 0755 "/proc/$pid/root/usr/sbin/policy-rc.d"
inside dpkg -i /root/hearthwall-helper.deb >"$work/refused.log" 2>&1 || { fail "an install policy-rc.d refuses to start exits 0"; cat "$work/refused.log"; }
inside rm /usr/sbin/policy-rc.d
check "an install whose start policy-rc.d refuses never says \"started\"" \
  test -z "$(grep -E '^hearthwall-setup: (re)?started' "$work/refused.log")"
check "... says policy-rc.d refused it, and how to start it" \
  grep -q "^hearthwall-setup: hearthwall-helper.service was not started: /usr/sbin/policy-rc.d forbids starting services here.*systemctl start hearthwall-helper\$" "$work/refused.log"
check "... and nothing listens" nothing_listens
inside systemctl start hearthwall-helper
check "... until it is started" until_true 20 answers probe.hearthwall.test 192.0.2.53
inside dpkg -r hearthwall-helper >>"$work/remove.log" 2>&1 || { fail "the package is removed again"; cat "$work/remove.log"; }

# --- Installed again while other programs hold port 53: said, with each program and its step as
# the last lines, never "started", and the install succeeds; after the steps, as printed, DNS
# answers within 5 s.
# Units of their own, which the steps can switch off: a DNS server on UDP, and one where
# systemd-resolved's stub listener would be (127.0.0.53, TCP), under its unit's name, which
# listens until its drop-in turns the listener off, as resolved does (Debian 12's minimal tree has
# no systemd-resolved). perl-base's Socket: a minimal tree has no /etc/protocols for IO::Socket
# to name UDP by.
cat >"/proc/$pid/root/etc/systemd/system/squatter.service" <<'UNIT'
[Service]
ExecStart=/usr/bin/perl -MSocket -e 'socket(my $s, PF_INET, SOCK_DGRAM, 0) or die "$!"; bind($s, pack_sockaddr_in(53, INADDR_ANY)) or die "$!"; sleep 600'
UNIT
cat >"/proc/$pid/root/etc/systemd/system/systemd-resolved.service" <<'UNIT'
[Service]
ExecStart=/bin/sh -c 'grep -qsx DNSStubListener=no /etc/systemd/resolved.conf.d/hearthwall.conf && exec sleep 600; exec /usr/bin/perl -MSocket -e "socket(my \$s, PF_INET, SOCK_STREAM, 0) or die; bind(\$s, pack_sockaddr_in(53, inet_aton(q(127.0.0.53)))) or die; listen(\$s, 5) or die; sleep 600"'
UNIT
inside systemctl daemon-reload
inside systemctl start squatter.service systemd-resolved.service
check "other programs hold port 53" until_true 10 eval \
  '[[ -n "$(nsenter -t "$pid" -n ss -H -lnu "sport = :53")" && -n "$(nsenter -t "$pid" -n ss -H -lnt "sport = :53")" ]]'
if inside dpkg -i /root/hearthwall-helper.deb >"$work/taken.log" 2>&1; then
  ok "an install with port 53 taken exits 0"
else
  fail "an install with port 53 taken exits 0"
  cat "$work/taken.log"
fi
check "... says port 53 is in use" grep -q "Port 53 is already in use by another program" "$work/taken.log"
check "... names the program holding it, and how to switch it off" \
  grep -q "^hearthwall-setup: port 53 is held by perl (pid [0-9]*, squatter.service): turn it off with:\$" "$work/taken.log"
check "... for systemd-resolved, its stub listener, keeping the service" \
  grep -q "port 53 is held by perl (pid [0-9]*, systemd-resolved.service), its stub listener: keep the service" "$work/taken.log"
check "... with the drop-in that turns it off" grep -q "DNSStubListener=no" "$work/taken.log"
check "... and says once what happens next" \
  test "$(grep -c "the filter tries the port again every 30 s and starts once it is free" "$work/taken.log")" == 1
check "... and nothing says to try again" test "$(grep -ci "try again" "$work/taken.log")" == 0
check "... never \"started\"" test -z "$(grep -E '^hearthwall-setup: (re)?started' "$work/taken.log")"
check "... its last line the step that restarts the filter" test "$(tail -n 1 "$work/taken.log")" == "  systemctl restart hearthwall-helper"
check "... the package is configured (ii)" \
  test "$(inside dpkg-query -W -f '${db:Status-Abbrev}' hearthwall-helper | tr -d ' ')" == ii
# The steps, every indented line as printed, in order.
while IFS= read -r line; do
  inside sh -c "$line" >>"$work/steps.log" 2>&1 || fail "the step \"$line\" fails"
done < <(sed -n 's/^  //p' "$work/taken.log")
check "... after its steps, as printed, DNS answers within 5 s" until_true 5 answers probe.hearthwall.test 192.0.2.53

# --- Purging removes the state, the firewall rules the daemon added, not the household's, and
# everything of ours in /run.
inside dpkg -P hearthwall-helper >>"$work/remove.log" 2>&1 || fail "the package is purged"
check "purging removes the state folder" inside test ! -e /var/lib/hearthwall
check "... and every rule of the daemon's from ufw" test "$(inside ufw status verbose | grep -c 'Hearthwall DNS' || true)" == 0
check "... but not the household's own" inside sh -c "ufw status | grep -q '^5353/udp'"
check "... and leaves nothing of ours in /run ($(our_run_files | paste -sd' '))" test -z "$(our_run_files)"

poweroff
if [[ $failures -gt 0 ]]; then
  note "$failures check(s) failed; the daemon's journal is in $work/journal.txt, the console in $work/console.log"
  exit 1
fi
note "passed"
