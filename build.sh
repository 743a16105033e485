#!/usr/bin/env bash
# Builds the launcher and its tools, runs the tests, or runs the demo.
#   ./build.sh demo   build everything, pack a demo setup, run it under Wine
#   ./build.sh test   build everything and run every test (where the kernel
#                     cannot execute 32-bit programs: the Wine tests in an
#                     emulated machine, a set covering every group of
#                     behaviour; `test --all` runs them all there, about 50
#                     minutes in all)
#   ./build.sh build  install what is missing, configure and build
#   ./build.sh package  build, then the toolkit's release in build/package: its
#                     setup for Windows (made by its own stub-builder) and a .deb
#   ./build.sh bench  the decoder benchmark (bench/run.sh; not part of test)
# Installs whatever a fresh Debian machine lacks first (needs root or sudo).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
JOBS=${JOBS:-2}

# Debian packages: name, then a command or file that shows it is there. A
# name ending in @i386 is the package of the i386 architecture.
PACKAGES=(
    "cmake:/usr/bin/cmake"
    "make:/usr/bin/make"
    "g++:/usr/bin/g++"
    "python3:/usr/bin/python3"
    "python3-pytest:/usr/lib/python3/dist-packages/pytest/__init__.py"
    "python3-pefile:/usr/lib/python3/dist-packages/pefile.py"
    "clang-14:/usr/bin/clang++-14"
    "libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"
    "libgtest-dev:/usr/include/gtest/gtest.h"
    "zlib1g-dev:/usr/include/zlib.h"
    "libdeflate-dev:/usr/include/libdeflate.h"
    "libpng-dev:/usr/include/png.h"
    "pkg-config:/usr/bin/pkg-config"
    "libcli11-dev:/usr/include/CLI/CLI.hpp"
    "libtomlplusplus-dev:/usr/include/toml++/toml.h"
    "nlohmann-json3-dev:/usr/include/nlohmann/json.hpp"
    "g++-mingw-w64-i686:/usr/bin/i686-w64-mingw32-g++"
    "wine:/usr/bin/wine"
    "wine32:/usr/lib/wine/wine"
    "xvfb:/usr/bin/Xvfb"
    "imagemagick:/usr/bin/import"
    # Signed setups in the tests: a throw-away certificate, Authenticode
    # signing and verifying.
    "openssl:/usr/bin/openssl"
    "osslsigncode:/usr/bin/osslsigncode"
    # The reference SHA-256 that the setup data's own is tested against.
    "libssl-dev:/usr/include/openssl/sha.h"
    # The decoder benchmark: its 32-bit host build, zlib and libdeflate of
    # both word sizes, instruction counts, and the corpora's PE files.
    "g++-multilib:/usr/lib/gcc/x86_64-linux-gnu/12/32/libstdc++.so"
    "zlib1g-dev@i386:/usr/lib/i386-linux-gnu/libz.so"
    "libdeflate-dev@i386:/usr/lib/i386-linux-gnu/libdeflate.so"
    "valgrind:/usr/bin/valgrind"
    "binutils-mingw-w64-i686:/usr/bin/i686-w64-mingw32-strip"
    # The in-exe benchmark's engine links zlib for i686.
    "libz-mingw-w64-dev:/usr/i686-w64-mingw32/lib/libz.a"
    # Encoders other than zlib, for the decoder's test streams and the
    # differential fuzzer's seeds.
    "zopfli:/usr/bin/zopfli"
    "libdeflate-tools:/usr/bin/libdeflate-gzip"
    "pigz:/usr/bin/pigz"
    "7zip:/usr/bin/7zz"
    # User-mode emulation of 32-bit x86: the 32-bit decoder's replay test runs
    # under it where the kernel cannot execute 32-bit programs.
    "qemu-user:/usr/bin/qemu-i386"
    # The emulated machine that runs Wine where the kernel cannot execute
    # 32-bit programs (tests/support/run32): qemu, and busybox for its RAM
    # disk; its kernel is Debian's, fetched with apt-get download when first
    # needed.
    "qemu-system-x86:/usr/bin/qemu-system-x86_64"
    "busybox-static:/bin/busybox"
    # The host tools built for 64-bit Windows (build/win64) and run under
    # 64-bit Wine in their tests; their libdeflate and libpng come from
    # Debian's sources (apt-get source, which unpacks with dpkg-source).
    "g++-mingw-w64-x86-64:/usr/bin/x86_64-w64-mingw32-g++-posix"
    "binutils-mingw-w64-x86-64:/usr/bin/x86_64-w64-mingw32-ar"
    "wine64:/usr/lib/wine/wine64"
    "dpkg-dev:/usr/bin/dpkg-source"
)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=()
    for entry in "${PACKAGES[@]}"; do
        [ -e "${entry#*:}" ] || missing+=("${entry%%:*}")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    as_root apt-get update -qq
    local names=()
    for name in "${missing[@]}"; do
        [ "$name" = wine32 ] && name=wine32:i386
        name=${name/%@i386/:i386}
        names+=("$name")
    done
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${names[@]}" >/dev/null
}

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD/win32" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD/win32" -j "$JOBS"
    # stub-builder.exe and stub-inspector.exe for 64-bit Windows.
    cmake -S "$ROOT" -B "$BUILD/win64" -DSTUB_WINDOWS_TOOLS=ON \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD/win64" -j "$JOBS"
    cmake -S "$ROOT" -B "$BUILD/host" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DWIN32_BUILD_DIR="$BUILD/win32" -DWIN64_BUILD_DIR="$BUILD/win64" -DSTUB_ALL_WINE_TESTS="$ALL_WINE_TESTS" \
        -DSTUB_GUEST_STATE="$BUILD/host/guest" -DSTUB_PACKAGE_DIR="$BUILD/package" \
        -DSTUB_PACKAGING_DIR="$BUILD/packaging" >/dev/null
    cmake --build "$BUILD/host" -j "$JOBS"
    # The tools as they ship: optimised, without the sanitizers of the test tree.
    cmake -S "$ROOT" -B "$BUILD/release" -DCMAKE_BUILD_TYPE=Release -DSTUB_SANITIZE=OFF \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DWIN32_BUILD_DIR="$BUILD/win32" >/dev/null
    cmake --build "$BUILD/release" -j "$JOBS" --target stub-builder stub-inspector
}

# The toolkit's release from the trees just built (packaging/): compiles
# nothing, and makes each file again only when its inputs changed.
make_package() {
    cmake -S "$ROOT/packaging" -B "$BUILD/packaging" -DLINUX_TOOLS_DIR="$BUILD/release/tools" \
        -DWIN32_BUILD_DIR="$BUILD/win32" -DWIN64_BUILD_DIR="$BUILD/win64" \
        -DPACKAGE_OUTPUT_DIR="$BUILD/package" >/dev/null
    cmake --build "$BUILD/packaging" -j "$JOBS"
}

run_tests() {
    ctest --test-dir "$BUILD/host" --output-on-failure --no-tests=error "$@"
}

# Runs a command where 32-bit code runs: here, or in the emulated machine
# when this kernel cannot execute 32-bit programs (tests/support/run32).
run32() {
    STUB_GUEST_STATE=${STUB_GUEST_STATE:-$BUILD/host/guest} \
        STUB_GUEST_SHARE="$BUILD${STUB_GUEST_SHARE:+:$STUB_GUEST_SHARE}" \
        /usr/bin/python3 "$ROOT/tests/support/run32" "$@"
}

run_demo() {
    if run32 --emulated; then
        echo "This machine's kernel does not execute 32-bit programs: the demo runs in an" \
             "emulated machine (qemu, software emulation). Expect about 10 minutes, more" \
             "the first time (the machine's kernel is fetched and a Wine prefix is made)."
    fi
    run32 /usr/bin/python3 "$ROOT/demo/run_demo.py" --build "$BUILD" --out "$BUILD/demo"
}

command=${1:-build}
shift || true
ALL_WINE_TESTS=OFF
if [ "$command" = test ] && [ "${1:-}" = --all ]; then
    ALL_WINE_TESTS=ON
    shift
fi
install_missing
configure_and_build
# The host benchmark builds its own trees (Release, no sanitizers, 64 and 32
# bit); the in-exe benchmark runs STUB32.EXE of the trees just built.
[ "$command" = bench ] && exec env BUILD_DIR="$BUILD" "$ROOT/bench/run.sh" "$@"
case "$command" in
    build) ;;
    package) make_package ;;
    test) make_package; run_tests "$@" ;;
    demo) run_demo "$@" ;;
    *) echo "usage: $0 [build|test|demo|bench|package]" >&2; exit 2 ;;
esac
