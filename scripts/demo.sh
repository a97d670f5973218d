#!/usr/bin/env bash
# usage: demo.sh BUILD_DIR [stock]   Fetches a resource from the test network through the example host, and compares
# it. With "stock", every socket of the demo has the buffers that a stock kernel gives a program without privilege.
set -euo pipefail

name=movie.mp4
size=$((256 << 20))
testnet=$1/tests/pcdn-testnet
export fetch=$1/examples/fetch/pcdn-fetch

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export file=$scratch/$name PCDN_DEFAULT_DIR=$scratch PCDN_IDENTITY_DIR=$scratch

if [[ ${2:-} == stock ]]; then
  export LD_PRELOAD=$1/bench/libpcdn_stock_buffer.so
  echo "Socket buffers as a stock kernel grants them (212992 bytes at most)"
fi
echo "Fetching $name ($((size >> 20)) MiB) from a test network on loopback"
"$testnet" serve $name $size 'exec "$fetch" "$PCDN_URL" -o "$file"'
LD_PRELOAD= "$testnet" print $name $size | cmp - "$file"
echo "All $size bytes compared with the resource: identical"
