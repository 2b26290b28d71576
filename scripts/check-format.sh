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

# --Werror makes any difference (and any error of clang-format's own) a non-zero exit, which xargs
# passes on; the warnings name the files.
status=0
output=$(list_files | xargs -0 -r -n 40 -P "$(nproc)" clang-format --dry-run --Werror 2>&1) || status=$?
if [[ $status -ne 0 ]]; then
  unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$output" | sort -u)
  if [[ -n "$unformatted" ]]; then
    echo "check-format: these files are not formatted as .clang-format asks (clang-format -i FILE):" >&2
    echo "$unformatted" | sed 's/^/  /' >&2
  else
    echo "check-format: clang-format failed:" >&2
    head -n 20 <<<"$output" >&2
  fi
  exit 1
fi
echo "check-format: every C++ file is formatted"
