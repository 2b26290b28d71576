#!/usr/bin/env bash
# The main job. The daemon program lands in a later step; until then this says what exists.
set -euo pipefail
build=${1:-build/release}
if [[ -x "$build/helper/HearthwallHelper" ]]; then
  exec "$build/helper/HearthwallHelper"
fi
cat <<MSG
Hearthwall: the core library (addresses, domain names, schedules, the filter configuration,
the filter engine and the DNS codec) is built in $build. The DNS daemon HearthwallHelper is not
built yet, so there is nothing to serve; run 'make test' to exercise what exists.
MSG
