#!/usr/bin/env bash
# usage: soak.sh SECONDS [SEED]   Runs the asan and tsan builds of the endurance test side by side.
set -euo pipefail
cd "$(dirname "$0")/../build"

soak() {
  set -o pipefail
  "$1/tests/soak/pcdn_soak" "${@:2}" 2>&1 | sed -u "s/^/$1: /"
}
export -f soak
printf '%s\n' asan tsan | xargs -P 2 -I{} bash -c 'soak "$@"' _ {} "$@"
