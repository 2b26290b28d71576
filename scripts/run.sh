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
# The daemon serves as its own system user; the root part that starts it stays for the firewall.
if ! getent passwd hearthwall-dns >/dev/null; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin hearthwall-dns
  echo "run: created the system user hearthwall-dns, which the daemon serves as"
fi
cat <<MSG
Hearthwall: starting HearthwallHelper on port 53 (Ctrl-C stops it).
  Try it:        dig @127.0.0.1 example.com
  Probe name:    dig @127.0.0.1 probe.hearthwall.test   (answers 192.0.2.53)
  A device:      set its DNS server to this machine's address.
MSG
exec "$helper"
