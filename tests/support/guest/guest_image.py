"""The emulated machine's kernel and initial RAM disk, made from Debian's
packages alone and kept in a cache folder.

- The kernel: Debian's linux-image-<version>-amd64 (the version the
  linux-image-amd64 package names), fetched with `apt-get download` and
  unpacked with `dpkg-deb -x`, never installed.
- The RAM disk: busybox-static, the kernel modules that reach the host's
  files over virtio-9p and lay a writable tmpfs over them (each module with
  the modules it depends on, in load order), and the init script beside this
  file.

make(cache) returns (kernel, initrd) paths; a second call finds them made.
"""

import gzip
import io
import os
import re
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BUSYBOX = "/bin/busybox"
# What the guest needs beyond the kernel's built-in drivers: the PCI
# transport of virtio, 9p over it, and overlayfs.
WANTED_MODULES = ("virtio_pci", "9pnet_virtio", "9p", "overlay")


def _kernel_package():
    """linux-image-X-amd64, the package the metapackage depends on."""
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    names = re.findall(r"Depends: (linux-image-[0-9][^\s]*-amd64)", out)
    if not names:
        raise RuntimeError("apt-cache names no kernel for linux-image-amd64; run apt-get update")
    return names[0]


def _fetch_kernel(cache):
    """Unpacks the kernel package into cache/kernel-tree once; its path."""
    tree = os.path.join(cache, "kernel-tree")
    if os.path.isdir(os.path.join(tree, "boot")):
        return tree
    package = _kernel_package()
    with tempfile.TemporaryDirectory(dir=cache) as work:
        # apt-get download writes into the current folder; _apt must be able
        # to, or apt says so and downloads as root anyway.
        os.chmod(work, 0o777)
        subprocess.run(["apt-get", "download", "-q", package], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        debs = [n for n in os.listdir(work) if n.endswith(".deb")]
        partial = tree + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", os.path.join(work, debs[0]), partial], check=True)
        os.rename(partial, tree)
    return tree


def _module_files(tree):
    """{module name: path of its .ko} for every module of the kernel tree."""
    found = {}
    for root, _, files in os.walk(os.path.join(tree, "lib", "modules")):
        for name in files:
            if name.endswith(".ko"):
                found[name[:-3].replace("-", "_")] = os.path.join(root, name)
    return found


def _depends(path):
    """The modules a .ko needs loaded first, from its modinfo section."""
    with open(path, "rb") as f:
        data = f.read()
    match = re.search(rb"\0depends=([^\0]*)\0", data)
    names = match.group(1).decode() if match else ""
    return [n.replace("-", "_") for n in names.split(",") if n]


def load_order(tree, wanted=WANTED_MODULES):
    """The module files to load, each after those it depends on."""
    files = _module_files(tree)
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        if name not in files:
            raise RuntimeError("kernel module %s not found in %s" % (name, tree))
        for dep in _depends(files[name]):
            visit(dep)
        order.append(files[name])
    for name in wanted:
        visit(name)
    return order


def _cpio_entry(out, name, mode, data=b""):
    """One entry of a newc cpio archive (what the kernel unpacks)."""
    header = "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X" % (
        0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name) + 1, 0)
    out.write(header.encode() + name.encode() + b"\0")
    out.write(b"\0" * (-(110 + len(name) + 1) % 4))
    out.write(data)
    out.write(b"\0" * (-len(data) % 4))


def _initrd(tree, path):
    body = io.BytesIO()
    for folder in ("bin", "dev", "proc", "sys", "lower", "rw", "newroot", "modules"):
        _cpio_entry(body, folder, 0o040755)
    with open(BUSYBOX, "rb") as f:
        _cpio_entry(body, "bin/busybox", 0o100755, f.read())
    with open(os.path.join(HERE, "init"), "rb") as f:
        _cpio_entry(body, "init", 0o100755, f.read())
    order = []
    for index, ko in enumerate(load_order(tree)):
        name = "%02d-%s" % (index, os.path.basename(ko))
        order.append(name)
        with open(ko, "rb") as f:
            _cpio_entry(body, "modules/" + name, 0o100644, f.read())
    _cpio_entry(body, "modules/order", 0o100644, ("\n".join(order) + "\n").encode())
    _cpio_entry(body, "TRAILER!!!", 0)
    with open(path + ".partial", "wb") as f:
        f.write(gzip.compress(body.getvalue(), 6))
    os.rename(path + ".partial", path)


def _is_static(path):
    """Whether an x86-64 ELF program has no program interpreter (PT_INTERP):
    the RAM disk holds no C library for a dynamic one."""
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF" or head[4] != 2:
            return False
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    return all(struct.unpack_from("<I", table, i * phentsize)[0] != 3 for i in range(phnum))


def make(cache):
    """(kernel, initrd) in cache, made if missing or older than the init script."""
    os.makedirs(cache, exist_ok=True)
    if not os.path.exists(BUSYBOX) or not _is_static(BUSYBOX):
        raise RuntimeError("%s is missing or not static: install busybox-static" % BUSYBOX)
    tree = _fetch_kernel(cache)
    boot = os.path.join(tree, "boot")
    kernel = os.path.join(boot, sorted(n for n in os.listdir(boot) if n.startswith("vmlinuz"))[0])
    initrd = os.path.join(cache, "initrd.gz")
    init = os.path.join(HERE, "init")
    if not os.path.exists(initrd) or os.path.getmtime(initrd) < os.path.getmtime(init):
        _initrd(tree, initrd)
    return kernel, initrd
