#!/usr/bin/env python3
"""Writes a dance's bone and morph keys between two frames as a dance of its
own, moved to start at frame 0: a second, shorter dance from one file, for
tests of several dancers and for trying the viewer.

usage: vmd_excerpt.py IN.vmd OUT.vmd FIRST LAST
"""
import struct
import sys

HEADER = 30 + 20
BONE_KEY = 15 + 4 + 12 + 16 + 64
MORPH_KEY = 15 + 4 + 4


def keys(data, at, size, first, last):
    """The keys of one section within [first, last], moved to frame 0; the
    offset after the section."""
    (count,) = struct.unpack_from("<I", data, at)
    at += 4
    kept = []
    for _ in range(count):
        key = bytearray(data[at:at + size])
        at += size
        (frame,) = struct.unpack_from("<I", key, 15)
        if first <= frame <= last:
            struct.pack_into("<I", key, 15, frame - first)
            kept.append(bytes(key))
    return kept, at


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip())
    source, target = sys.argv[1], sys.argv[2]
    first, last = int(sys.argv[3]), int(sys.argv[4])
    data = open(source, "rb").read()
    bones, at = keys(data, HEADER, BONE_KEY, first, last)
    morphs, _ = keys(data, at, MORPH_KEY, first, last)
    out = bytearray(data[:HEADER])
    for section in (bones, morphs):
        out += struct.pack("<I", len(section)) + b"".join(section)
    out += struct.pack("<III", 0, 0, 0)  # no camera, light or shadow keys
    open(target, "wb").write(out)


if __name__ == "__main__":
    main()
