#!/usr/bin/env bash
# The main job: HearthwallHelper in the foreground on its defaults (DNS on port 53 of every IPv4
# interface, state in /var/lib/hearthwall, control socket /run/hearthwall/helper.sock).
set -euo pipefail
build=${1:-build/release}
helper="$build/helper/HearthwallHelper"
if [[ ! -x "$helper" ]]; then
  echo "run: $helper was not built" >&2
  exit 1
fi
if [[ $(id -u) -ne 0 ]]; then
  echo "run: HearthwallHelper must start as root (it binds port 53, keeps state in /var/lib/hearthwall" >&2
  echo "     and then serves as the system user hearthwall-dns)" >&2
  exit 1
fi
# The accounts the package makes: the group "hearthwall" (the household's administrators, whom the
# control socket lets in; the app's hint names it) and the system user hearthwall-dns the daemon
# serves as. The root part that starts it stays for the firewall.
sh "$(dirname "$0")/../helper/hearthwall-setup" accounts | sed 's/^hearthwall-setup:/run:/'
# The desktop user who ran this through sudo needs the group for `make app` to reach the socket.
desktop_user=${SUDO_USER:-}
if [[ -n "$desktop_user" && "$desktop_user" != root ]] && ! id -nG "$desktop_user" | tr ' ' '\n' | grep -qx hearthwall; then
  echo "run: for the app, add $desktop_user to the group: sudo usermod -aG hearthwall $desktop_user (then log out and in again)"
elif [[ -z "$desktop_user" ]]; then
  echo "run: for the app, add your desktop user to the group: sudo usermod -aG hearthwall <user> (then log out and in again)"
fi
cat <<MSG
Hearthwall: starting HearthwallHelper on port 53 (Ctrl-C stops it).
  Try it:        dig @127.0.0.1 example.com
  Probe name:    dig @127.0.0.1 probe.hearthwall.test   (answers 192.0.2.53)
  A device:      set its DNS server to this computer's address.
MSG
exec "$helper"
