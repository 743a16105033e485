#!/usr/bin/env bash
# Rebuilds the decoder benchmark's corpora from Debian packages, each
# compressed with zlib at level 9 as raw DEFLATE (what the archive builder
# stores):
#   pe.deflate      a tar of every fifth DLL/EXE that wine32 ships for
#                   i386-windows, debug sections stripped (what installers carry)
#   text.deflate    20,000,000 bytes of licences, copyright files and man pages
#   bmp8.deflate    an 8-bit palette BMP of 2400x1600 (a splash screen)
#   bmp24.deflate   a 24-bit BMP of 1600x1200
# the uncompressed corpora beside them (pe.tar, text.txt, bmp8.bmp,
# bmp24.bmp: the in-exe benchmark packs these with stub-builder),
# and a fixed slice of each (its first 2 MiB, compressed on its own) for the
# instruction counts: NAME.slice.deflate.
#
# Usage: bench/make_corpora.sh [--out DIR]   (default: build/corpora)
# Needs wine32, binutils-mingw-w64-i686, imagemagick and python3 (build.sh
# installs them). Prints the SHA-256 of every uncompressed corpus, since the
# text corpus depends on the packages installed.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=$ROOT/build/corpora
WINE_PE_DIR=/usr/lib/i386-linux-gnu/wine/i386-windows
TEXT_BYTES=20000000
SLICE_BYTES=2097152

usage() {
    sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
}

while [ $# -gt 0 ]; do
    case "$1" in
        --out) [ $# -ge 2 ] || { echo "make_corpora.sh: --out needs a directory" >&2; exit 2; }
               OUT=$2; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "make_corpora.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
    esac
done

need() {
    if [ ! -e "$1" ]; then
        echo "make_corpora.sh: $1 is missing; install $2 (./build.sh build does)" >&2
        exit 1
    fi
}
need "$WINE_PE_DIR/kernel32.dll" wine32:i386
need /usr/bin/i686-w64-mingw32-strip binutils-mingw-w64-i686
need /usr/bin/convert imagemagick
need /usr/bin/python3 python3

# Everything is made in a scratch directory and moved into place at the end,
# so that a failure leaves no partial corpus behind.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/pe" "$WORK/out"

# Windows PE files: every fifth DLL or EXE in name order. strip stamps the
# files with the time unless SOURCE_DATE_EPOCH fixes it.
find "$WINE_PE_DIR" -maxdepth 1 -type f \( -name '*.dll' -o -name '*.exe' \) -printf '%f\n' \
    | LC_ALL=C sort | awk 'NR % 5 == 1' > "$WORK/pe.list"
while read -r name; do
    SOURCE_DATE_EPOCH=0 i686-w64-mingw32-strip --strip-debug -o "$WORK/pe/$name" "$WINE_PE_DIR/$name"
done < "$WORK/pe.list"
tar -C "$WORK/pe" --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
    -cf "$WORK/pe.tar" -T "$WORK/pe.list"

# Text: the common licences, every package's copyright file, then manual
# pages of section 1 (troff source), cut at TEXT_BYTES. The writers stop
# on a broken pipe once head has its bytes, hence no pipefail here.
set +o pipefail
{
    find /usr/share/common-licenses -type f | LC_ALL=C sort | xargs cat
    find /usr/share/doc -maxdepth 2 -name copyright -type f | LC_ALL=C sort | xargs cat
    find /usr/share/man/man1 -name '*.gz' -type f | LC_ALL=C sort | xargs zcat
} 2>/dev/null | head -c "$TEXT_BYTES" > "$WORK/text.txt"
set -o pipefail
if [ "$(stat -c %s "$WORK/text.txt")" -ne "$TEXT_BYTES" ]; then
    echo "make_corpora.sh: fewer than $TEXT_BYTES bytes of text installed" >&2
    exit 1
fi

# Splash-screen bitmaps from ImageMagick's built-in patterns: a seeded
# plasma, softened, over a gradient; the 8-bit one dithered to 256 colours.
convert -seed 7 -size 2400x1600 plasma:fractal -blur 0x2 \
    \( -size 2400x1600 gradient:navy-gold \) -compose blend -define compose:args=60 -composite \
    -dither FloydSteinberg -colors 256 -type Palette -compress None BMP3:"$WORK/bmp8.bmp"
convert -seed 11 -size 1600x1200 plasma:fractal -blur 0x3 \
    \( -size 1600x1200 gradient:darkgreen-white \) -compose blend -define compose:args=50 -composite \
    -type TrueColor -compress None BMP3:"$WORK/bmp24.bmp"

python3 - "$WORK" "$SLICE_BYTES" <<'EOF'
import hashlib, sys, zlib
work, slice_bytes = sys.argv[1], int(sys.argv[2])

def deflate9(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

for name, path in (("pe", "pe.tar"), ("text", "text.txt"), ("bmp8", "bmp8.bmp"),
                   ("bmp24", "bmp24.bmp")):
    data = open(f"{work}/{path}", "rb").read()
    packed = deflate9(data)
    open(f"{work}/out/{name}.deflate", "wb").write(packed)
    open(f"{work}/out/{name}.slice.deflate", "wb").write(deflate9(data[:slice_bytes]))
    print(f"{name:6} {len(data):>10} bytes -> {len(packed):>9} "
          f"sha256 {hashlib.sha256(data).hexdigest()[:16]}")
EOF

mkdir -p "$OUT"
mv "$WORK"/out/*.deflate "$WORK"/pe.tar "$WORK"/text.txt "$WORK"/bmp8.bmp "$WORK"/bmp24.bmp "$OUT"/
echo "corpora in $OUT"
