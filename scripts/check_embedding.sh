#!/usr/bin/env bash
# usage: check_embedding.sh PRESET [COMPILER_FLAG EMULATOR]
# Does what an embedder does: installs that build, compiles the example against the installed tree alone, once through
# the CMake package and once through pkg-config, and downloads with both.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
export CXXFLAGS="${2:-} -Wall -Wextra -Werror" emulator=${3:-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "build/$preset" --prefix "$scratch/prefix" >/dev/null
libdir=$(dirname "$(find "$scratch/prefix" -name libPcdnZukTransSdk.so)")

# The binary interface's version is the package's major version, and the plain name links to that file.
version=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --modversion PcdnZukTransSdk)
soname=libPcdnZukTransSdk.so.${version%%.*}
readelf -d "$libdir/libPcdnZukTransSdk.so" | grep -qF "Library soname: [$soname]" || { echo "no SONAME $soname"; exit 1; }
[ "$(readlink "$libdir/libPcdnZukTransSdk.so")" = "$soname" ] || { echo "libPcdnZukTransSdk.so is no link to $soname"; exit 1; }

cmake -S examples/fetch -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
read -ra flags <<<"$CXXFLAGS $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs PcdnZukTransSdk)"
g++ -std=c++20 examples/fetch/main.cpp "${flags[@]}" -Wl,-rpath,"$libdir" -o "$scratch/pcdn-fetch"

# The last 4 MB of a resource that 32 bits cannot count.
name=movie.mp4 size=4300000000 length=4000000
testnet=build/release/tests/pcdn-testnet
export fetch file=$scratch/$name range=$((size - length))- PCDN_DEFAULT_DIR=$scratch PCDN_IDENTITY_DIR=$scratch
for fetch in "$scratch/cmake/pcdn-fetch" "$scratch/pcdn-fetch"; do
  "$testnet" serve $name $size 'exec $emulator "$fetch" "$PCDN_URL" -o "$file" --range $range'
  "$testnet" print $name $size $((size - length)) | cmp - "$file"
  rm "$file"
done
echo "The installed $preset build downloads${emulator:+ under $emulator}"
