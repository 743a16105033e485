"""liblzma as tools/windows/build_deps.sh leaves it in the win64 tree's
prefix, before anything links it: a program compiled and linked for 64-bit
Windows with nothing but what `pkg-config liblzma` gives (the static library,
LZMA_API_STATIC) compresses and decompresses a text under 64-bit Wine."""
import os
import subprocess
from pathlib import Path

HERE = Path(__file__).resolve().parent
WIN64 = Path(os.environ.get("STUB_WIN64_BUILD_DIR", "/nonexistent"))
PREFIX = Path(os.environ.get("STUB_WINDOWS_TOOLS_PREFIX", "/nonexistent"))
DEPS = WIN64 / "deps" / "prefix"


def pkg_config(*args: str) -> list[str]:
    env = dict(os.environ, PKG_CONFIG_LIBDIR=str(DEPS / "lib" / "pkgconfig"))
    out = subprocess.run(["pkg-config", *args, "liblzma"], env=env, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return out.stdout.split()


def test_the_static_liblzma_links_from_its_pkg_config_file_and_works(tmp_path):
    cflags, libs = pkg_config("--cflags"), pkg_config("--libs")
    assert "-DLZMA_API_STATIC" in cflags
    assert (DEPS / "lib" / "liblzma.a").is_file() and not list(DEPS.glob("bin/*lzma*.dll"))
    exe = tmp_path / "lzma_roundtrip.exe"
    subprocess.run(["x86_64-w64-mingw32-gcc-posix", str(HERE / "lzma_roundtrip.c"), *cflags, *libs, "-static",
                    "-o", str(exe)], check=True)
    env = dict(os.environ, WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("DISPLAY", None)
    PREFIX.parent.mkdir(parents=True, exist_ok=True)
    run = subprocess.run(["wine", str(exe)], env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0 and run.stdout.split() == [pkg_config("--modversion")[0], "same"], run
