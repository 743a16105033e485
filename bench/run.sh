#!/usr/bin/env bash
# Builds the decoder benchmark for the host in 64-bit and 32-bit form
# (Release, no sanitizers), makes the corpora if they are missing, and
# prints for each build: the median MB/s of ours, zlib and libdeflate with
# the ratios, then the instructions per output byte of each decoder under
# callgrind on the fixed 2 MiB slices (independent of the machine's load).
# Then the in-exe benchmark (bench/exe_bench.py): STUB32.EXE's own decoder
# against zlib for i686 in the same process under Wine, on the corpora
# compressed by zlib at level 9 and by libdeflate at level 12 (the figure
# that counts; needs the Win32 and host trees, which ./build.sh bench builds);
# and in the same run the engine's LZMA2 decoder against liblzma for i686,
# on each corpus compressed there as one LZMA2 block (pe twice: through the
# x86 converter first, and with the x86 calls apart as the builder packs PE
# files, the engine's stage putting them back for both decoders). Between the host and the in-exe benchmarks, the LZMA2
# decoder against liblzma on the host (bench/lzma_bench.cpp), on the PE tar
# (x86 converter) and the text, at preset 9.
#
# Usage: bench/run.sh [--reps N] [--no-callgrind] [--only64]
#                     [--no-exe|--only-exe|--only-lzma-exe] [--no-lzma-exe]
# --reps sets both benchmarks' runs (default 9 on the host, 7 in the exe).
# --only-lzma-exe: the in-exe LZMA2 table alone; --no-lzma-exe: the in-exe
# DEFLATE table alone.
# Build trees: $BUILD_DIR/bench64 and $BUILD_DIR/bench32 (default build/).
# Corpora: build/corpora, made by bench/make_corpora.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
CORPORA=$ROOT/build/corpora
CORPUS_NAMES=(pe text bmp8 bmp24)
REPS=9
EXE_REPS=7
CALLGRIND=1
HOST=1
EXE=1
EXE_LZMA=--lzma
WORD_SIZES=(64 32)

while [ $# -gt 0 ]; do
    case "$1" in
        --reps) [ $# -ge 2 ] || { echo "run.sh: --reps needs a count" >&2; exit 2; }
                REPS=$2; EXE_REPS=$2; shift 2 ;;
        --no-callgrind) CALLGRIND=0; shift ;;
        --only64) WORD_SIZES=(64); shift ;;
        --no-exe) EXE=0; shift ;;
        --only-exe) HOST=0; shift ;;
        --only-lzma-exe) HOST=0; EXE_LZMA=--lzma-only; shift ;;
        --no-lzma-exe) EXE_LZMA=; shift ;;
        -h|--help) sed -n '2,24p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

for tool in cmake clang++-14 valgrind; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (./build.sh build installs it)" >&2; exit 1; }
done

if [ ! -e "$CORPORA/${CORPUS_NAMES[-1]}.slice.deflate" ] || [ ! -e "$CORPORA/bmp24.bmp" ]; then
    "$ROOT/bench/make_corpora.sh" --out "$CORPORA"
fi

# Empty when this machine executes 32-bit programs, else why not (some
# virtual machines' kernels cannot): the 32-bit build and the in-exe
# benchmark under Wine are then skipped, saying so.
I386_REFUSAL=$(/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import i386_machine as m
print(m.why_wine_cannot_run() or "")' "$ROOT/tests/support")

build_bench() {
    local bits=$1 dir=$BUILD/bench$1 flags=()
    [ "$bits" = 32 ] && flags=(-DCMAKE_CXX_FLAGS=-m32 -DCMAKE_ASM_FLAGS=-m32 -DCMAKE_LIBRARY_ARCHITECTURE=i386-linux-gnu)
    cmake -S "$ROOT/bench" -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_BUILD_TYPE=Release "${flags[@]}" >/dev/null
    cmake --build "$dir" -j "${JOBS:-2}" >/dev/null
}

# Instructions per output byte of one decoder on one slice: callgrind counts
# only inside the decoder's run function.
instructions_per_byte() {
    local bench=$1 decoder=$2 slice=$3 out
    out=$(mktemp)
    local function_name
    case "$decoder" in
        ours) function_name=RunOurs ;;
        zlib) function_name=RunZlib ;;
        libdeflate) function_name=RunLibdeflate ;;
    esac
    local bytes
    bytes=$(valgrind --tool=callgrind --callgrind-out-file="$out" \
                --toggle-collect="*$function_name*" \
                "$bench" --reps 1 --only "$decoder" "$slice" 2>/dev/null | awk 'NR == 3 { print $2 }')
    local instructions
    instructions=$(awk '/^totals:/ { print $2 }' "$out")
    rm -f "$out"
    awk -v i="$instructions" -v b="$bytes" 'BEGIN { printf "%.2f", i / b }'
}

[ "$HOST" = 1 ] || WORD_SIZES=()
for bits in "${WORD_SIZES[@]}"; do
    if [ "$bits" = 32 ] && [ -n "$I386_REFUSAL" ]; then
        echo; echo "32-bit build skipped: $I386_REFUSAL"
        continue
    fi
    build_bench "$bits"
    bench=$BUILD/bench$bits/inflate_bench
    files=()
    for name in "${CORPUS_NAMES[@]}"; do files+=("$CORPORA/$name.deflate"); done
    echo
    "$bench" --reps "$REPS" "${files[@]}"
    # LZMA2: the PE tar through the x86 converter and the text, compressed
    # by liblzma at preset 9 (where liblzma of this word size is installed).
    if [ -x "$BUILD/bench$bits/lzma_bench" ]; then
        echo
        echo "LZMA2 decoding, ours against liblzma ($bits-bit build):"
        "$BUILD/bench$bits/lzma_bench" --reps "$REPS" "x86:$CORPORA/pe.tar" "$CORPORA/text.txt"
    fi
    [ "$CALLGRIND" = 1 ] || continue
    echo "instructions per output byte under callgrind, 2 MiB slices ($bits-bit build):"
    printf '%-8s %9s %9s %11s %10s %16s\n' corpus ours zlib libdeflate ours/zlib ours/libdeflate
    for name in "${CORPUS_NAMES[@]}"; do
        slice=$CORPORA/$name.slice.deflate
        ours=$(instructions_per_byte "$bench" ours "$slice")
        zlib=$(instructions_per_byte "$bench" zlib "$slice")
        libdeflate=$(instructions_per_byte "$bench" libdeflate "$slice")
        awk -v n="$name" -v o="$ours" -v z="$zlib" -v l="$libdeflate" \
            'BEGIN { printf "%-8s %9.2f %9.2f %11.2f %10.2f %16.2f\n", n, o, z, l, o / z, o / l }'
    done
done

[ "$EXE" = 1 ] || exit 0
echo
if [ -n "$I386_REFUSAL" ] || [ -n "${STUB_EMULATE:-}" ]; then
    echo "in STUB32.EXE under Wine, in the emulated machine (${I386_REFUSAL:-STUB_EMULATE is set}):"
    echo "every output and CRC is checked; no speed is printed, a time under emulation means nothing"
else
    echo "in STUB32.EXE under Wine:"
fi
STUB_GUEST_STATE=${STUB_GUEST_STATE:-$BUILD/host/guest} STUB_GUEST_SHARE="$BUILD" \
    /usr/bin/python3 "$ROOT/tests/support/run32" /usr/bin/python3 "$ROOT/bench/exe_bench.py" --reps "$EXE_REPS" --win32 "$BUILD/win32" --host "$BUILD/host" \
    ${EXE_LZMA:+"$EXE_LZMA"} \
    "$CORPORA/pe.tar" "$CORPORA/text.txt" "$CORPORA/bmp8.bmp" "$CORPORA/bmp24.bmp"
