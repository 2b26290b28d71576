#!/bin/sh
# Installs HearthwallHelper and its systemd units from a build folder (the Debian package
# hearthwall-helper does the same from `make package`): the same steps as the package's maintainer
# scripts, from helper/hearthwall-setup. Creates the system user the daemon serves as and the
# "hearthwall" group whose members (besides root) may talk to it, installs, and starts the units.
# It also installs the app's polkit action, which the app of a build tree needs for its lock (the
# package "hearthwall" carries it otherwise). Says what it did.
# Usage: sudo scripts/install-helper.sh [build-folder]   (default: build/release)
set -eu

build=${1:-build/release}
setup="$(dirname "$0")/../helper/hearthwall-setup"
if [ "$(id -u)" -ne 0 ]; then
  echo "install-helper.sh must run as root" >&2
  exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "no configured build in $build" >&2
  exit 1
fi

sh "$setup" accounts
echo "Add household administrators, who may use the app, with: usermod -aG hearthwall <user> (they log out and in again)"
cmake --install "$build" --component helper | sed -n 's/^-- Installing: /installed: /p; s/^-- Up-to-date: /up to date: /p'
policy="$(dirname "$0")/../Hearthwall/services/com.velm.Hearthwall.policy"
install -D -m 0644 "$policy" /usr/share/polkit-1/actions/com.velm.Hearthwall.policy
echo "installed: /usr/share/polkit-1/actions/com.velm.Hearthwall.policy"
# The installed copy, beside the installed daemon, whose words it uses for a taken port 53.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
# Last, so its closing lines say whether the filter answers, and what to do where it does not.
sh "${prefix:-/usr/local}/lib/hearthwall/hearthwall-setup" start
