#!/bin/sh
# Installs HearthwallHelper and its systemd units from a build folder, creates the system user the
# daemon serves as and the "hearthwall" group whose members (besides root) may talk to it, and
# starts the service. Says what it did.
# Usage: sudo scripts/install-helper.sh [build-folder]   (default: build/release)
set -eu

build=${1:-build/release}
if [ "$(id -u)" -ne 0 ]; then
  echo "install-helper.sh must run as root" >&2
  exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "no configured build in $build" >&2
  exit 1
fi

if getent group hearthwall >/dev/null; then
  echo "group hearthwall: already there"
else
  groupadd --system hearthwall
  echo "group hearthwall: created (its members may use the daemon's socket)"
fi
# The daemon's own user, apart from the administrators' group: it serves DNS and owns the state.
if getent passwd hearthwall-dns >/dev/null; then
  echo "user hearthwall-dns: already there"
else
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin hearthwall-dns
  echo "user hearthwall-dns: created (the daemon serves as it)"
fi

cmake --install "$build" | sed -n 's/^-- Installing: /installed: /p; s/^-- Up-to-date: /up to date: /p'
systemctl daemon-reload
systemctl enable hearthwall-helper.socket hearthwall-firewall.socket hearthwall-helper.service
systemctl restart hearthwall-firewall.socket hearthwall-helper.socket hearthwall-helper.service
echo "enabled and started: hearthwall-helper.service (as hearthwall-dns), hearthwall-helper.socket,"
echo "                     hearthwall-firewall.socket (its service starts on request, as root)"
echo "Add household administrators with: usermod -aG hearthwall <user>"
