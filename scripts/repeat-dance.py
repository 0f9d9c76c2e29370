#!/usr/bin/env python3
"""Writes a longer dance made of a VMD motion's bone and morph keys repeated.

Each copy's keys are moved on by the motion's last key frame plus a gap, so
the copies follow one another; what comes after the morph keys (camera,
light, shadow, visibility) is kept once, as it is. For benchmarks of long
dances; the bytes of each key are copied, only the frame numbers change.

Usage: repeat-dance.py IN.vmd OUT.vmd [COPIES] [GAP_FRAMES]
"""
import struct
import sys

HEADER = 30 + 20
BONE_KEY = 111
MORPH_KEY = 23
NAME = 15


def keys(data, at, size):
    if at + 4 > len(data):
        sys.exit("repeat-dance: the motion ends before a key count")
    (count,) = struct.unpack_from("<I", data, at)
    end = at + 4 + count * size
    if end > len(data):
        sys.exit("repeat-dance: the motion ends inside its keys")
    return [data[at + 4 + i * size: at + 4 + (i + 1) * size] for i in range(count)], end


def moved(key, offset):
    (frame,) = struct.unpack_from("<I", key, NAME)
    return key[:NAME] + struct.pack("<I", frame + offset) + key[NAME + 4:]


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    copies = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    gap = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    data = open(sys.argv[1], "rb").read()
    if len(data) < HEADER or not data.startswith(b"Vocaloid Motion Data 0002"):
        sys.exit("repeat-dance: not a VMD motion (0002)")
    bones, at = keys(data, HEADER, BONE_KEY)
    morphs, at = keys(data, at, MORPH_KEY)
    last = max(struct.unpack_from("<I", k, NAME)[0] for k in bones + morphs)
    period = last + gap
    out = [data[:HEADER]]
    for section in (bones, morphs):
        out.append(struct.pack("<I", len(section) * copies))
        out.extend(moved(k, c * period) for c in range(copies) for k in section)
    out.append(data[at:])
    open(sys.argv[2], "wb").write(b"".join(out))
    print(f"{sys.argv[2]}: {copies} copies of {last + 1} frames, last frame {last + (copies - 1) * period}")


if __name__ == "__main__":
    main()
