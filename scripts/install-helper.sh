#!/bin/sh
# Installs HearthwallHelper and its systemd unit from a build folder, creates the "hearthwall"
# group whose members (besides root) may talk to the daemon, and starts the service.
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

getent group hearthwall >/dev/null || groupadd --system hearthwall
cmake --install "$build"
systemctl daemon-reload
systemctl enable --now hearthwall-helper.service
echo "Installed. Add household administrators with: usermod -aG hearthwall <user>"
