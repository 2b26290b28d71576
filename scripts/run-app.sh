#!/usr/bin/env bash
# Starts the desktop app `Hearthwall` of a build in the current desktop session. Closing its
# window or Ctrl-C ends it.
set -euo pipefail
build=${1:-build/release}
app="$build/Hearthwall/app/Hearthwall"
if [[ ! -x "$app" ]]; then
  echo "app: $app was not built" >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "app: Hearthwall needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "     Start it from a terminal in your desktop, or try it on a virtual screen: xvfb-run $app" >&2
  exit 1
fi
exec "$app"
