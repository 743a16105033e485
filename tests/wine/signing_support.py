"""Signing setups as a packager does, for the tests of signed setups: a
throw-away code-signing certificate made by openssl, signatures by
osslsigncode, and the host tools run as a user runs them.

    signer = Signer(tmp_path)
    signer.sign(built, signed)         # osslsigncode sign, SHA-256
    assert signer.verify(signed)       # osslsigncode verify against the certificate
"""

import json
import os
import struct
import subprocess

MARKER = bytes([0xA4, 0xE7, 0x9D, 0x72])
SECURITY_DIRECTORY = 4


def host_tool(name):
    path = os.path.join(os.environ.get("HOST_BUILD_DIR", ""), "tools", name)
    if not os.path.isfile(path):
        raise RuntimeError("%s is missing: build the host tree (HOST_BUILD_DIR)" % path)
    return path


def build(args, cwd=None):
    """Runs stub-builder with the arguments; returns its JSON listing."""
    done = subprocess.run([host_tool("stub-builder"), "--quiet", "--json"] + [str(a) for a in args],
                          cwd=cwd, capture_output=True)
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    return json.loads(done.stdout)


class Inspection:
    def __init__(self, done):
        self.exit_code = done.returncode
        self.text = done.stdout.decode(errors="replace")
        self.stderr = done.stderr.decode(errors="replace")

    @property
    def kinds(self):
        return [p["kind"] for p in json.loads(self.text)["problems"]]

    @property
    def json(self):
        return json.loads(self.text)


def inspect(path, as_json=True):
    args = [host_tool("stub-inspector")] + (["--json"] if as_json else []) + [str(path)]
    return Inspection(subprocess.run(args, capture_output=True))


class Signer:
    """A certificate for two days, its key, and signing with them."""

    def __init__(self, folder):
        self.folder = str(folder)
        os.makedirs(self.folder, exist_ok=True)
        self.key = os.path.join(self.folder, "k.pem")
        self.cert = os.path.join(self.folder, "c.pem")
        self._run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                   "-addext", "extendedKeyUsage=codeSigning", "-subj", "/CN=test", "-days", "2",
                   "-keyout", self.key, "-out", self.cert])

    @staticmethod
    def _run(argv):
        done = subprocess.run(argv, capture_output=True)
        assert done.returncode == 0, (argv[0], done.stdout.decode(errors="replace"),
                                      done.stderr.decode(errors="replace"))
        return done

    def sign(self, source, target):
        if os.path.exists(target):
            os.remove(target)
        self._run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key, "-h", "sha256",
                   "-in", str(source), "-out", str(target)])

    def verify(self, path):
        """True when osslsigncode accepts the signature against our certificate."""
        done = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", str(path)],
                              capture_output=True)
        return done.returncode == 0


def security_directory(data):
    """(file offset, size) of the certificate table the PE headers name."""
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    optional = pe + 24
    (count,) = struct.unpack_from("<I", data, optional + 92)
    assert count > SECURITY_DIRECTORY
    return struct.unpack_from("<II", data, optional + 96 + 8 * SECURITY_DIRECTORY)


def launcher_options(data):
    """The options word of the launcher's marker record (marker, offset, options)."""
    at = data.index(MARKER)
    return struct.unpack_from("<I", data, at + 8)[0]


def align8(n):
    return (n + 7) & ~7
