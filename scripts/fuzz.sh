#!/usr/bin/env bash
# usage: fuzz.sh SECONDS   Runs every fuzz target for that long. Corpora, logs and findings stay in build/fuzz/runs.
set -euo pipefail
seconds=$1
cd "$(dirname "$0")/../build/fuzz"

fuzz() {
  local name=${1##*/}
  mkdir -p "runs/$name"
  if "$1" "runs/$name" -max_total_time="$2" -max_len=9000 -artifact_prefix="runs/$name-" >"runs/$name.log" 2>&1; then
    echo "$name: $(grep '^Done' "runs/$name.log")"
  else
    tail -n 60 "runs/$name.log"
    return 1
  fi
}
export -f fuzz
printf '%s\n' tests/*_fuzz | xargs -P "${JOBS:-$(nproc)}" -I{} bash -c 'fuzz "$@"' _ {} "$seconds"
