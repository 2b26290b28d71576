#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it under the tree's
# .clang-format, so the tree stays formatted without anyone having to remember to run it.
# Fix a reported file with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format is missing (make deps installs it)" >&2
  exit 1
fi

# A clone gives the tracked files; an unpacked source tree without .git falls back to a walk.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list_files() { git ls-files -z -- '*.cpp' '*.h'; }
else
  list_files() { find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0; }
fi

# A .clang-format clang-format can't read would fail every file below: say that once instead.
if ! config_error=$(clang-format --dump-config 2>&1 >/dev/null) || [[ -n "$config_error" ]]; then
  echo "check-format: clang-format can't use .clang-format: $config_error" >&2
  exit 1
fi

# Forty files a clang-format, several at once; --Werror makes any difference an error, which names
# its file. Each batch prints its names in one short write after it ends, so batches running side by
# side don't interleave them.
# shellcheck disable=SC2016
unformatted=$(list_files | xargs -0 -r -n 40 -P "$(nproc)" sh -c '
  names=$(clang-format --dry-run --Werror "$@" 2>&1 |
    sed -n "s/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p" | sort -u)
  [ -z "$names" ] || printf "%s\n" "$names"' sh | sort)
if [[ -n "$unformatted" ]]; then
  echo "check-format: these files are not formatted as .clang-format asks (clang-format -i FILE):" >&2
  echo "$unformatted" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-format: every C++ file is formatted"
