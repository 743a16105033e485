#!/usr/bin/env python3
"""Raw DEFLATE streams from encoders other than zlib, for the decoder's host
tests and the differential fuzzer's seeds. These encoders split blocks and
shape their Huffman codes differently from zlib (zopfli's and 7-Zip's
optimal parsing, libdeflate's near-optimal parsing and its block splitting
at every level), so a fast path tuned on zlib's streams is tried on theirs.

    make_encoder_streams.py OUT_DIR

writes into OUT_DIR:
  inputs/NAME.raw                   the inputs (seeded, so always the same)
  streams/ENCODER.NAME.deflate      each encoder's raw DEFLATE of each input
  streams.txt                       "ENCODER NAME" per stream, for the tests
  seeds/ENCODER.NAME                stream records (data, CRC-32 trailer) of
                                    the small inputs, for the fuzzer

gzip output is unwrapped (header fields, then the CRC-32 and size trailer),
and every stream is checked with zlib before it is written: it must decode
to its input exactly, with nothing after the final block. The encoders are
Debian's zopfli, libdeflate-tools, pigz and 7zip (build.sh installs them).
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

FTEXT, FHCRC, FEXTRA, FNAME, FCOMMENT = 1, 2, 4, 8, 16

# Encoder name -> command; FILE is the input, OUT an output file when the
# tool cannot write to standard output.
ENCODERS = {
    "zopfli": ["zopfli", "--deflate", "-c", "FILE"],
    "libdeflate-1": ["libdeflate-gzip", "-1", "-c", "FILE"],
    "libdeflate-6": ["libdeflate-gzip", "-6", "-c", "FILE"],
    "libdeflate-12": ["libdeflate-gzip", "-12", "-c", "FILE"],
    "pigz-11": ["pigz", "-11", "-n", "-c", "FILE"],
    "7zip-9": ["7zz", "a", "-tgzip", "-mx=9", "-bso0", "-bsp0", "OUT", "FILE"],
}
GZIP_OUTPUT = {"libdeflate-1", "libdeflate-6", "libdeflate-12", "pigz-11", "7zip-9"}

# Inputs of the host tests (several blocks, every copy length and distance
# class) and the small ones that also seed the fuzzer.
SEED_INPUTS = ("small_text", "small_mixed")


def make_inputs():
    rng = random.Random(15)
    words = ("the of and to in is that for setup window engine record stream archive "
             "extract install folder file version header offset block code length").split()

    def text(n):
        out = bytearray()
        while len(out) < n:
            line = " ".join(rng.choice(words) for _ in range(rng.randrange(3, 14)))
            out += b"%d: %s.\n" % (rng.randrange(1000), line.encode())
        return bytes(out[:n])

    def mixed(n):
        # Noise, byte runs, short periods (1 to 3 bytes: the fast loop's
        # special copies), fixed-size records, and text, in random turns.
        out = bytearray()
        while len(out) < n:
            kind = rng.randrange(5)
            if kind == 0:
                out += bytes(rng.randrange(256) for _ in range(rng.randrange(20, 400)))
            elif kind == 1:
                out += bytes([rng.randrange(256)]) * rng.randrange(3, 600)
            elif kind == 2:
                period = bytes(rng.randrange(256) for _ in range(rng.randrange(2, 4)))
                out += period * rng.randrange(2, 200)
            elif kind == 3:
                base = rng.randrange(1 << 24)
                out += b"".join(struct.pack("<IHH", base + i, i, 0xBEEF) for i in range(rng.randrange(4, 80)))
            else:
                out += text(rng.randrange(50, 2000))
        return bytes(out[:n])

    return {
        "text": text(300_000),
        "mixed": mixed(200_000),
        "small_text": text(3000),
        "small_mixed": mixed(4000),
    }


def gzip_body(gz):
    """The raw DEFLATE data of a one-member gzip file, and its CRC-32."""
    if gz[:3] != b"\x1f\x8b\x08":
        raise ValueError("not a gzip file with DEFLATE data")
    flags = gz[3]
    pos = 10
    if flags & FEXTRA:
        pos += 2 + struct.unpack_from("<H", gz, pos)[0]
    for flag in (FNAME, FCOMMENT):
        if flags & flag:
            pos = gz.index(b"\0", pos) + 1
    if flags & FHCRC:
        pos += 2
    crc, _ = struct.unpack_from("<II", gz, len(gz) - 8)
    return gz[pos:len(gz) - 8], crc


def encode(encoder, path, scratch):
    out = os.path.join(scratch, "out.gz")
    if os.path.exists(out):
        os.remove(out)
    argv = [path if a == "FILE" else out if a == "OUT" else a for a in ENCODERS[encoder]]
    produced = subprocess.run(argv, check=True, stdout=subprocess.PIPE).stdout
    if "OUT" in ENCODERS[encoder]:
        with open(out, "rb") as f:
            produced = f.read()
    if encoder not in GZIP_OUTPUT:
        return produced
    body, crc = gzip_body(produced)
    with open(path, "rb") as f:
        if crc != zlib.crc32(f.read()):
            raise ValueError("%s: the gzip trailer's CRC-32 is not the input's" % encoder)
    return body


def check(encoder, name, stream, data):
    d = zlib.decompressobj(-15)
    out = d.decompress(stream) + d.flush()
    if out != data or not d.eof or d.unused_data:
        raise ValueError("%s's stream of %s is not exactly one raw DEFLATE stream of it"
                         % (encoder, name))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(out_dir):
    inputs = make_inputs()
    listing = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, data in inputs.items():
            path = os.path.join(out_dir, "inputs", name + ".raw")
            write(path, data)
            for encoder in ENCODERS:
                stream = encode(encoder, path, scratch)
                check(encoder, name, stream, data)
                write(os.path.join(out_dir, "streams", "%s.%s.deflate" % (encoder, name)), stream)
                listing.append("%s %s\n" % (encoder, name))
                if name in SEED_INPUTS:
                    record = stream + struct.pack("<I", zlib.crc32(data))
                    write(os.path.join(out_dir, "seeds", "%s.%s" % (encoder, name)), record)
    write(os.path.join(out_dir, "streams.txt"), "".join(listing).encode())


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_encoder_streams.py OUT_DIR")
    main(sys.argv[1])
