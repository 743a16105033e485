#!/usr/bin/env bash
# The builder's benchmark: its compressed size and time on a PE corpus
# against zlib level 9 and libdeflate level 12, with the ratios.
#
# Usage: bench/builder_bench.sh [--sample] [--level N] [--folder]
#   --sample   every fifth DLL/EXE instead of all of them (quicker)
#   --level N  the builder's compression level (default 12)
#   --folder   instead: the Release stub-builder packing the corpus's files as
#              a folder (--pack-folder) with LZMA2 blocks (its default) and
#              with DEFLATE records (--method deflate), beside zip -9, 7-Zip
#              (7zz -mx9) and makensis (zlib, and solid LZMA) when installed:
#              wall time, peak memory and size of each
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
FOLDER=0

while [ $# -gt 0 ]; do
    case "$1" in
        --sample) EVERY=5; NAME=pe-fifth; shift ;;
        --level) [ $# -ge 2 ] || { echo "builder_bench.sh: --level needs a number" >&2; exit 2; }
                 LEVEL=(--level "$2"); shift 2 ;;
        --folder) FOLDER=1; shift ;;
        -h|--help) sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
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

# One packer on the folder: its wall time, peak memory (maximum resident
# set) and output size.
measure() {
    local name=$1 output=$2
    shift 2
    rm -rf "$output" "${output%.*}".0[0-9][0-9]
    /usr/bin/time -f "%e %M" -o "$WORK_TIME" "$@" >/dev/null 2>&1 || echo "$name: exit status $?" >&2
    local size
    size=$( { cat "$output" "${output%.*}".0[0-9][0-9] 2>/dev/null || true; } | wc -c)
    read -r seconds kilobytes < <(tail -n 1 "$WORK_TIME")
    printf "%-28s %8.1f s %8d MB %12d bytes\n" "$name" "$seconds" $((kilobytes / 1024)) "$size"
}

if [ "$FOLDER" = 1 ]; then
    TOOLS=$BUILD/release/tools
    [ -x "$TOOLS/stub-builder" ] || { echo "builder_bench.sh: $TOOLS/stub-builder is missing: ./build.sh build" >&2; exit 1; }
    DIR=$BUILD/corpora/$NAME
    if [ ! -d "$DIR" ]; then
        mkdir -p "$DIR.partial" && tar -C "$DIR.partial" -xf "$CORPUS" && mv "$DIR.partial" "$DIR"
    fi
    OUT=$(mktemp -d)
    WORK_TIME=$OUT/time
    trap 'rm -rf "$OUT"' EXIT
    echo "folder: $DIR, $(find "$DIR" -type f | wc -l) files, $(du -sb "$DIR" | cut -f1) bytes; $(nproc) cores"
    measure "stub-builder (lzma)" "$OUT/setup.exe" "$TOOLS/stub-builder" -q "${LEVEL[@]}" --no-splash \
        -l "$BUILD/win32/launcher/STUB32.EXE" --pack-folder "$DIR" --product Bench -o "$OUT/setup.exe"
    measure "stub-inspector (lzma, all)" "$OUT/none" "$TOOLS/stub-inspector" "$OUT/setup.exe"
    measure "stub-builder (deflate ${LEVEL[1]:-12})" "$OUT/deflate/setup.exe" sh -c "mkdir -p '$OUT/deflate' && \
        '$TOOLS/stub-builder' -q ${LEVEL[*]} --method deflate --no-splash -l '$BUILD/win32/launcher/STUB32.EXE' \
        --pack-folder '$DIR' --product Bench -o '$OUT/deflate/setup.exe'"
    measure "stub-inspector (deflate, all)" "$OUT/none" "$TOOLS/stub-inspector" "$OUT/deflate/setup.exe"
    measure "stub-builder (lzma) 20M vols" "$OUT/cd/setup.exe" sh -c "mkdir -p '$OUT/cd' && '$TOOLS/stub-builder' -q \
        ${LEVEL[*]} --no-splash -l '$BUILD/win32/launcher/STUB32.EXE' --pack-folder '$DIR' --product Bench \
        --volume-size 20M -o '$OUT/cd/setup.exe'"
    measure "zip -9" "$OUT/bench.zip" sh -c "cd '$DIR' && zip -q -9 -r '$OUT/bench.zip' ."
    if command -v 7zz >/dev/null; then
        measure "7zz -mx9" "$OUT/bench.7z" 7zz a -bd -mx9 "$OUT/bench.7z" "$DIR/."
    else
        echo "7zz is not installed (Debian package 7zip): skipped"
    fi
    # Another installer builder on the same folder: its default compressor
    # (zlib, each file on its own, as ours) and its smallest (solid LZMA).
    if command -v makensis >/dev/null; then
        for compressor in zlib "/SOLID lzma"; do
            printf 'Unicode true\nSetCompressor %s\nOutFile "%s"\nInstallDir "$PROGRAMFILES\\Bench"\n' \
                "$compressor" "$OUT/nsis.exe" > "$OUT/bench.nsi"
            printf 'Section\nSetOutPath "$INSTDIR"\nFile /r "%s/*"\nSectionEnd\n' "$DIR" >> "$OUT/bench.nsi"
            measure "makensis ($compressor)" "$OUT/nsis.exe" makensis -V1 "$OUT/bench.nsi"
        done
    else
        echo "makensis is not installed (Debian package nsis): skipped"
    fi
    exit 0
fi

cmake -S "$ROOT" -B "$BUILD/builder-bench" -DCMAKE_BUILD_TYPE=Release -DSTUB_SANITIZE=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DWIN32_BUILD_DIR="$BUILD/win32" -Wno-dev >/dev/null
cmake --build "$BUILD/builder-bench" --target builder_bench -j "${JOBS:-2}" >/dev/null
"$BUILD/builder-bench/tools/builder_bench" "$CORPUS" "${LEVEL[@]}"
