#!/usr/bin/env bash
# usage: format.sh [--check] [FILE...]   Formats the given files, or every source file.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(-i)
if [[ ${1:-} == --check ]]; then
  mode=(--dry-run --Werror)
  shift
fi
if (($#)); then
  printf '%s\n' "$@"
else
  find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print
fi | xargs -P "$(nproc)" -n 40 clang-format "${mode[@]}"
