#!/usr/bin/env python3
"""Writes the LZMA fuzzers' committed seeds: small raw LZMA2 streams made by
Python's lzma module (liblzma), with and without the x86 converter, after
the differential fuzzer's two parameter bytes; and a few round-trip inputs.

Usage: fuzz/make_lzma_seeds.py  (rewrites fuzz/seeds/lzma_*_fuzzer)"""
import lzma
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def dict_prop(size):
    """The LZMA2 dictionary byte of the smallest dictionary of at least size."""
    for prop in range(41):
        if (2 | (prop & 1)) << (prop // 2 + 11) >= size:
            return prop
    return 40


def raw(data, x86, lc=3, lp=0, pb=2, preset=6, dict_size=4096):
    filters = []
    if x86:
        filters.append({"id": lzma.FILTER_X86})
    filters.append({"id": lzma.FILTER_LZMA2, "preset": preset, "dict_size": dict_size,
                    "lc": lc, "lp": lp, "pb": pb})
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    rng = random.Random(25)
    text = (b"The setup data names every file, its folder and its size; "
            b"the engine reads it before it copies anything. ") * 40
    branches = bytes(rng.choice([0xE8, 0xE9, 0x00, 0xFF, 0x10, rng.randrange(256)]) for _ in range(3000))
    noise = bytes(rng.randrange(256) for _ in range(2500))
    samples = {
        "one_byte": (b"A", False, {}),
        "text": (text, False, {}),
        "text_lc0_lp2_pb0": (text, False, {"lc": 0, "lp": 2, "pb": 0}),
        "text_wrapping": (text * 3, False, {"dict_size": 4096}),
        "noise_stored": (noise, False, {}),
        "branches_x86": (branches, True, {}),
        "text_x86": (text[:1000], True, {"lc": 4, "lp": 0, "pb": 4}),
        "mixed": (text[:3000] + noise + text[:2000], False, {"preset": 9}),
    }
    diff = os.path.join(HERE, "seeds", "lzma_diff_fuzzer")
    for name, (data, x86, kw) in samples.items():
        stream = raw(data, x86, **kw)
        prop = dict_prop(kw.get("dict_size", 4096))
        # Mode: x86 flag, pieces of 4096, an unlimited reader.
        write(diff, name, bytes([prop, (1 if x86 else 0) | (2 << 1) | (3 << 3)]) + stream)
    roundtrip = os.path.join(HERE, "seeds", "lzma_roundtrip_fuzzer")
    write(roundtrip, "text", bytes([3 + 0 * 5 + 2 * 25, 0x06 | 0x18, 6, 0]) + text[:600])
    write(roundtrip, "branches_x86", bytes([0, 0x01 | 0x04, 1, 2]) + branches[:800])
    write(roundtrip, "noise_small_dict", bytes([4, 0x02, 0, 3]) + noise[:1500])


if __name__ == "__main__":
    main()
