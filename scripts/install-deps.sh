#!/usr/bin/env bash
# Installs the Debian packages Hearthwall builds, tests and runs with. Idempotent: only missing
# packages are fetched, and nothing is printed when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  # `make test` checks that the tree is formatted as .clang-format asks.
  clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev nlohmann-json3-dev libsqlite3-dev libcurl4-openssl-dev libicu-dev libsystemd-dev libcap-dev libssl-dev
  libsecret-1-dev libjemalloc-dev
  ieee-data libre2-dev
  qt6-base-dev fonts-material-design-icons-iconfont fonts-noto-color-emoji fonts-dejavu-core xvfb x11-utils
  openssl iproute2 dnsutils
  dbus-daemon gnome-keyring python3-dbus python3-gi
  # The screen reader walk: the accessibility bus and its Python client.
  at-spi2-core python3-pyatspi
  # The packages (dpkg-shlibdeps) and the system test (a Debian tree booted with systemd-nspawn).
  dpkg-dev debootstrap systemd-container
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
