#!/usr/bin/env bash
# The builder's benchmark: its compressed size and time on a PE corpus
# against zlib level 9 and libdeflate level 12, with the ratios.
#
# Usage: bench/builder_bench.sh [--sample] [--level N]
#   --sample   every fifth DLL/EXE instead of all of them (quicker)
#   --level N  the builder's compression level (default 12)
# Corpus: a tar of every DLL and EXE that wine32 ships for i386-windows, debug
# sections stripped, in name order with fixed metadata; made once into
# $BUILD_DIR/corpora (default build/corpora). Program: built in Release form
# without the sanitizers in $BUILD_DIR/builder-bench.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
WINE_PE_DIR=/usr/lib/i386-linux-gnu/wine/i386-windows
EVERY=1
NAME=pe-all
LEVEL=()

while [ $# -gt 0 ]; do
    case "$1" in
        --sample) EVERY=5; NAME=pe-fifth; shift ;;
        --level) [ $# -ge 2 ] || { echo "builder_bench.sh: --level needs a number" >&2; exit 2; }
                 LEVEL=(--level "$2"); shift 2 ;;
        -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "builder_bench.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

for need in "$WINE_PE_DIR/kernel32.dll:wine32:i386" "/usr/bin/i686-w64-mingw32-strip:binutils-mingw-w64-i686"; do
    if [ ! -e "${need%%:*}" ]; then
        echo "builder_bench.sh: ${need%%:*} is missing; install ${need#*:} (./build.sh build does)" >&2
        exit 1
    fi
done

CORPUS=$BUILD/corpora/$NAME.tar
if [ ! -e "$CORPUS" ]; then
    # Made in a scratch folder and moved into place: no partial corpus.
    WORK=$(mktemp -d)
    trap 'rm -rf "$WORK"' EXIT
    mkdir -p "$WORK/pe" "$BUILD/corpora"
    find "$WINE_PE_DIR" -maxdepth 1 -type f \( -name '*.dll' -o -name '*.exe' \) -printf '%f\n' \
        | LC_ALL=C sort | awk -v every="$EVERY" '(NR - 1) % every == 0' > "$WORK/list"
    echo "making $CORPUS from $(wc -l < "$WORK/list") PE files" >&2
    while read -r name; do
        SOURCE_DATE_EPOCH=0 i686-w64-mingw32-strip --strip-debug -o "$WORK/pe/$name" "$WINE_PE_DIR/$name"
    done < "$WORK/list"
    tar -C "$WORK/pe" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
        -cf "$WORK/corpus.tar" -T "$WORK/list"
    mv "$WORK/corpus.tar" "$CORPUS"
fi
echo "corpus sha256 $(sha256sum "$CORPUS" | cut -c1-16) (depends on the wine32 version installed)"

cmake -S "$ROOT" -B "$BUILD/builder-bench" -DCMAKE_BUILD_TYPE=Release -DSTUB_SANITIZE=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DWIN32_BUILD_DIR="$BUILD/win32" -Wno-dev >/dev/null
cmake --build "$BUILD/builder-bench" --target builder_bench -j "${JOBS:-2}" >/dev/null
"$BUILD/builder-bench/tools/builder_bench" "$CORPUS" "${LEVEL[@]}"
