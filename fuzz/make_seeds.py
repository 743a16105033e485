#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: stream records that hold every block
type (stored, fixed, dynamic, several blocks, an empty stream) for the
differential fuzzer, records whose data passes the decoder's 32 KB input
buffer (refilled mid-stream), read whole and in short reads, and output
past the small output cap; and parameter-plus-payload inputs for the
round-trip fuzzer. Run from this folder; the output is committed."""
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, wbits=15, flush_at=None):
    c = zlib.compressobj(level, zlib.DEFLATED, -wbits, 8, strategy)
    if flush_at is None:
        return c.compress(data) + c.flush()
    return c.compress(data[:flush_at]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(data[flush_at:]) + c.flush()


def record(stream, data):
    return stream + struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF)


def write(folder, name, content):
    path = os.path.join(HERE, "seeds", folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(content)


def main():
    rng = random.Random(7)
    text = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(60))
    noise = bytes(rng.randrange(256) for _ in range(3000))
    runs = b"a" * 700 + b"b" * 300 + bytes(range(256)) * 2
    seeds = {
        "stored": (raw_deflate(noise, 0), noise),
        "fixed": (raw_deflate(text, 6, zlib.Z_FIXED), text),
        "dynamic": (raw_deflate(text, 9), text),
        "dynamic_runs": (raw_deflate(runs, 9, zlib.Z_RLE), runs),
        "huffman_only": (raw_deflate(noise[:500] + text[:500], 6, zlib.Z_HUFFMAN_ONLY), noise[:500] + text[:500]),
        "blocks_with_full_flush": (raw_deflate(text + noise, 6, flush_at=len(text)), text + noise),
        "small_window": (raw_deflate(text * 3, 9, wbits=9), text * 3),
        "empty": (raw_deflate(b""), b""),
    }
    for name, (stream, data) in seeds.items():
        write("inflate_diff_fuzzer", name, record(stream, data))
    params = [
        (b"\x00\x00\x06\x07\x00\x00", noise[:400]),    # level 0: stored blocks
        (b"\x06\x04\x06\x07\x02\x00", text[:600]),     # fixed codes
        (b"\x09\x00\x06\x07\x04\x01", text[:900]),     # dynamic, sync flush
        (b"\x01\x03\x00\x00\x10\x0A", runs[:700]),     # runs, small window, local header
        (b"\x05\x02\x03\x08\x2F\x13", noise[:800]),    # huffman only, to a file
    ]
    for i, (head, payload) in enumerate(params):
        write("inflate_roundtrip_fuzzer", "seed%d" % i, head + payload)


# What the differential fuzzer reads from a record's trailer (its CRC-32,
# little-endian): the third byte selects short reads (a multiple of 8), the
# fourth the full 4 MB output cap (0).
def trailer_selects(data, short_reads, full_cap):
    crc = struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF)
    return (crc[2] % 8 == 0) == short_reads and (crc[3] == 0) == full_cap


def tuned(data, short_reads, full_cap):
    """The data with a counter appended until its CRC-32 selects the reading
    and the cap wanted, so that the trailer stays correct."""
    for n in range(1 << 16):
        candidate = data + struct.pack("<H", n)
        if trailer_selects(candidate, short_reads, full_cap):
            return candidate
    raise ValueError("no counter gives that trailer")


def refill_seeds():
    """For the 32-bit targets, in a folder of their own (as seeds of the 64-bit
    fuzzer they would raise its input size, and its time per input, tenfold):
    data areas larger than the 32 KB input buffer, so that the input is
    refilled inside a block (stored, fixed and dynamic), each read whole and
    in short pieces (as at the end of a volume file); and outputs past the
    64 KB small cap, with it and with the full cap."""
    rng = random.Random(11)
    noise = bytes(rng.randrange(256) for _ in range(45_000))
    words = b"".join(b"%s " % rng.choice([b"alpha", b"beta", b"gamma", b"delta", b"x%d" % rng.randrange(4000)])
                     for _ in range(40_000))
    kinds = {
        "stored": (noise, 0, zlib.Z_DEFAULT_STRATEGY),
        "fixed": (noise[:30_000] + words[:30_000], 6, zlib.Z_FIXED),
        "dynamic": (words + noise[:10_000], 9, zlib.Z_DEFAULT_STRATEGY),
    }
    for name, (content, level, strategy) in kinds.items():
        for short_reads in (False, True):
            data = tuned(content, short_reads, False)
            stream = raw_deflate(data, level, strategy)
            assert len(stream) > 32768, name
            write("inflate_diff_long", "refill_%s%s" % (name, "_short_reads" if short_reads else ""),
                  record(stream, data))
    long_output = words[:150_000]
    for full_cap in (False, True):
        data = tuned(long_output, False, full_cap)
        write("inflate_diff_long", "long_output_%s" % ("full_cap" if full_cap else "small_cap"),
              record(raw_deflate(data, 9), data))


if __name__ == "__main__":
    main()
    refill_seeds()
