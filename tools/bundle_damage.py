#!/usr/bin/env python3
"""Writes damaged copies of a KXBUNDL2 bundle, one per way its index can be
damaged, for the launcher's start-up tests:

  block_index     the first entry names block B (one past the last block)
  past_block      the last entry of block 0 reaches one byte past the block
  cut             the bundle ends in the middle of its entry table
  packed_outside  block 0's packed range ends one byte past the bundle
  wrap            block 0's offset + packed size wraps around 2^64 to a
                  small number

usage: bundle_damage.py BUNDLE OUTDIR
"""
import os
import struct
import sys


def entries(data, count, pos):
    """(position of the record, name, flags, block, offset, size) of each."""
    out = []
    for _ in range(count):
        (n,) = struct.unpack_from("<H", data, pos)
        flags, block, offset, size = struct.unpack_from("<IIQQ", data, pos + 2 + n)
        out.append((pos, data[pos + 2:pos + 2 + n], flags, block, offset, size))
        pos += 26 + n
    return out


def main():
    src, outdir = sys.argv[1], sys.argv[2]
    data = bytearray(open(src, "rb").read())
    assert data[:8] == b"KXBUNDL2", "not a bundle"
    blocks, count = struct.unpack_from("<II", data, 8)
    assert blocks >= 1 and count >= 1, "the bundle needs a block and an entry"
    table = 16 + 24 * blocks
    ents = entries(data, count, table)
    raw0, packed0, offset0 = struct.unpack_from("<QQQ", data, 16)
    variants = {}

    d = bytearray(data)
    pos, name = ents[0][0], ents[0][1]
    struct.pack_into("<I", d, pos + 2 + len(name) + 4, blocks)
    variants["block_index"] = d

    d = bytearray(data)
    last = [e for e in ents if e[3] == 0][-1]
    pos, name, _, _, offset, _ = last
    struct.pack_into("<Q", d, pos + 2 + len(name) + 16, raw0 - offset + 1)
    variants["past_block"] = d

    variants["cut"] = bytearray(data[:ents[len(ents) // 2][0] + 5])

    d = bytearray(data)
    struct.pack_into("<Q", d, 16 + 8, len(data) - offset0 + 1)
    variants["packed_outside"] = d

    d = bytearray(data)
    struct.pack_into("<QQ", d, 16 + 8, 32, (1 << 64) - 16)
    variants["wrap"] = d

    os.makedirs(outdir, exist_ok=True)
    for name, d in variants.items():
        tmp = os.path.join(outdir, name + ".bundle.tmp")
        with open(tmp, "wb") as f:
            f.write(d)
        os.replace(tmp, os.path.join(outdir, name + ".bundle"))


if __name__ == "__main__":
    main()
