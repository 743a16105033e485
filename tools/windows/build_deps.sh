#!/usr/bin/env bash
# Builds libdeflate, libpng and liblzma (static) for Windows from Debian
# bookworm's source packages: for 64-bit Windows (mingw-w64 x86-64), the
# Windows build of the tools; for 32-bit Windows (mingw-w64 i686) with the
# i686 toolchain file, into a prefix of its own. Debian ships none of them
# for these targets. The sources come through apt-get with an apt state of
# its own under the output folder, so the machine's apt configuration is
# never read for sources nor changed.
#   tools/windows/build_deps.sh OUTPUT_DIR TOOLCHAIN_FILE [LIBRARY...]
# LIBRARY: libdeflate, libpng, liblzma (default all three). Installs into
# OUTPUT_DIR/prefix, each with its pkg-config file; a library already
# installed there is kept, so a second run does nothing. The target is the
# toolchain file's C compiler (cmake/mingw-x86_64.cmake, cmake/mingw-i686.cmake).
set -euo pipefail

OUT=$(mkdir -p "$1" && cd "$1" && pwd)
TOOLCHAIN=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
shift 2
[ $# -eq 0 ] && set -- libdeflate libpng liblzma
PREFIX=$OUT/prefix
APT=$OUT/apt
SRC=$OUT/src
CC=$(sed -n 's/^set(CMAKE_C_COMPILER \([^ )]*\))$/\1/p' "$TOOLCHAIN")
if [ -z "$CC" ]; then
    echo "build_deps.sh: $TOOLCHAIN names no CMAKE_C_COMPILER" >&2
    exit 2
fi
# x86_64-w64-mingw32-gcc-posix -> x86_64-w64-mingw32
TRIPLE=${CC%%-gcc*}

apt_private() {
    apt-get -q -o Dir::Etc::SourceList="$APT/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State="$APT/state" -o Dir::Cache="$APT/cache" -o Debug::NoLocking=1 "$@"
}

fetch_sources() {
    [ -f "$APT/state/updated" ] && return 0
    mkdir -p "$APT/state/lists/partial" "$APT/cache/archives/partial"
    cat >"$APT/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
    apt_private update >/dev/null
    touch "$APT/state/updated"
}

# Unpacks Debian's source of $1 (with its patches) into $SRC/$1 once.
unpack_source() {
    local package=$1
    [ -f "$SRC/$package.unpacked" ] && return 0
    fetch_sources
    rm -rf "$SRC/$package" && mkdir -p "$SRC/$package"
    (cd "$SRC/$package" && apt_private source "$package" >/dev/null)
    touch "$SRC/$package.unpacked"
}

source_dir() {
    find "$SRC/$1" -mindepth 1 -maxdepth 1 -type d | head -n1
}

cmake_install() {
    local name=$1 marker=$2
    shift 2
    [ -f "$PREFIX/$marker" ] && return 0
    unpack_source "$name"
    cmake -S "$(source_dir "$name")" -B "$OUT/build-$name" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@" >/dev/null
    cmake --build "$OUT/build-$name" -j "${JOBS:-1}" >/dev/null
    cmake --install "$OUT/build-$name" >/dev/null
}

# libdeflate 1.14 builds with its Makefile; only its static library is
# taken, under the name and with the pkg-config file the host has.
install_libdeflate() {
    [ -f "$PREFIX/lib/libdeflate.a" ] && return 0
    unpack_source libdeflate
    local dir
    dir=$(source_dir libdeflate)
    make -C "$dir" -j "${JOBS:-1}" CC="$CC" AR="$TRIPLE-ar" libdeflatestatic.lib >/dev/null
    mkdir -p "$PREFIX/include" "$PREFIX/lib/pkgconfig"
    cp "$dir/libdeflate.h" "$PREFIX/include/"
    cat >"$PREFIX/lib/pkgconfig/libdeflate.pc" <<PC
prefix=$PREFIX
Name: libdeflate
Description: Fast implementation of DEFLATE, zlib, and gzip
Version: 1.14
Libs: -L\${prefix}/lib -ldeflate
Cflags: -I\${prefix}/include
PC
    cp "$dir/libdeflatestatic.lib" "$PREFIX/lib/libdeflate.a.partial"
    mv "$PREFIX/lib/libdeflate.a.partial" "$PREFIX/lib/libdeflate.a"
}

# zlib for libpng is Debian's libz-mingw-w64-dev, found through the toolchain's root.
install_libpng() {
    cmake_install libpng1.6 lib/libpng16.a -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF -DSKIP_INSTALL_PROGRAMS=ON
}

# liblzma of xz-utils 5.4.1, with its CMake build: the library alone (not
# xz, xzdec nor the tests) and its headers. Its pkg-config file is written
# here, as autotools would, with the LZMA_API_STATIC that a program linking
# the static library must define (lzma.h otherwise declares every function
# as imported from a DLL).
install_liblzma() {
    [ -f "$PREFIX/lib/liblzma.a" ] && [ -f "$PREFIX/lib/pkgconfig/liblzma.pc" ] && return 0
    unpack_source xz-utils
    local dir version
    dir=$(source_dir xz-utils)
    version=${dir##*/xz-utils-}
    cmake -S "$dir" -B "$OUT/build-xz-utils" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$OUT/build-xz-utils" -j "${JOBS:-1}" --target liblzma >/dev/null
    cmake --install "$OUT/build-xz-utils" --component liblzma_Development >/dev/null
    mkdir -p "$PREFIX/lib/pkgconfig"
    cat >"$PREFIX/lib/pkgconfig/liblzma.pc.partial" <<PC
prefix=$PREFIX
exec_prefix=\${prefix}
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: liblzma
Description: General purpose data compression library (static)
Version: $version
Cflags: -I\${includedir} -DLZMA_API_STATIC
Libs: -L\${libdir} -llzma
PC
    mv "$PREFIX/lib/pkgconfig/liblzma.pc.partial" "$PREFIX/lib/pkgconfig/liblzma.pc"
}

for library in "$@"; do
    case "$library" in
        libdeflate) install_libdeflate ;;
        libpng) install_libpng ;;
        liblzma) install_liblzma ;;
        *) echo "build_deps.sh: unknown library $library" >&2; exit 2 ;;
    esac
done
