#!/usr/bin/env bash
# usage: demo.sh BUILD_DIR   Fetches a resource from the test network through the example host, and compares it.
set -euo pipefail

name=movie.mp4
size=$((256 << 20))
testnet=$1/tests/pcdn-testnet
export fetch=$1/examples/fetch/pcdn-fetch

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export file=$scratch/$name PCDN_DEFAULT_DIR=$scratch PCDN_IDENTITY_DIR=$scratch

echo "Fetching $name ($((size >> 20)) MiB) from a test network on loopback"
"$testnet" serve $name $size 'exec "$fetch" "$PCDN_URL" -o "$file"'
"$testnet" print $name $size | cmp - "$file"
echo "All $size bytes compared with the resource: identical"
