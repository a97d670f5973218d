#!/usr/bin/env bash
# usage: tidy.sh [FILE...]   Runs clang-tidy on the given files, or on the whole library.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset asan >/dev/null  # for its compile commands, which are clang's
if (($#)); then
  printf '%s\n' "$@"
else
  find src -name '*.cpp'
fi | xargs -P "${JOBS:-$(($# ? 2 : $(nproc)))}" -n 1 clang-tidy -p build/asan --quiet 2>&1 | sed '/ warnings\? generated\.$/d'
