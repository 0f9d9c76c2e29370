#!/usr/bin/python3
"""Measures the depth of side-by-side stereo pictures, and writes the camera
motions that try it.

  stereo_check.py camera OUT.vmd
      writes a camera motion of short shots: face close-ups, the feet under a
      narrow view angle, a side view, a camera that comes from far away to
      very near, each shot cut to the next (keys one frame apart).
  stereo_check.py measure [--layout cross|parallel] [--budget PCT]
                          [--slack PCT] PICTURE...
      matches the two halves of each picture with a semi-global block matcher
      and prints the disparity of the drawn pixels (2nd to 98th percentile,
      in % of one half's width; negative: behind the screen). With --budget,
      exits 1 when a picture leaves +-(budget + slack).

Needs python3-opencv (Debian's package) for measuring.
"""
import struct
import sys

# Shots: (first frame, frames, look-at point, rotation (x, y, z) radians,
# distance (negative: in front), view angle degrees).
SHOTS = [
    (0, 3, (0.0, 17.5, 0.0), (0.0, 0.0, 0.0), -6.0, 20),      # face close-up
    (3, 3, (0.0, 1.0, 0.0), (0.3, 0.4, 0.0), -12.0, 8),       # feet, narrow
    (6, 3, (0.0, 12.0, 0.0), (0.0, 1.5708, 0.0), -25.0, 30),  # side view
    (9, 3, (0.5, 17.0, -1.0), (-0.2, -0.5, 0.1), -3.0, 45),   # face, wide and near
    (12, 3, (0.0, 10.0, 0.0), (0.1, 0.2, 0.0), -200.0, 5),    # far away, narrow
    (15, 3, (0.0, 16.0, 0.0), (0.0, 0.3, 0.0), -1.5, 120),    # very near, very wide
]
LINEAR = bytes([20, 107, 20, 107]) * 6


def camera_key(frame, target, rotation, distance, angle):
    return (struct.pack("<If3f3f", frame, distance, *target, *rotation) + LINEAR +
            struct.pack("<IB", angle, 0))


def write_camera(path):
    keys = []
    for first, frames, target, rotation, distance, angle in SHOTS:
        # A key at the shot's first and last frame: the next shot's first key
        # follows one frame later, a cut.
        keys.append(camera_key(first, target, rotation, distance, angle))
        keys.append(camera_key(first + frames - 1, target, rotation, distance * 0.9, angle))
    data = b"Vocaloid Motion Data 0002".ljust(30, b"\0") + b"camera".ljust(20, b"\0")
    data += struct.pack("<III", 0, 0, len(keys)) + b"".join(keys) + struct.pack("<II", 0, 0)
    with open(path, "wb") as f:
        f.write(data)


def disparities(path, layout):
    import cv2
    import numpy as np
    picture = cv2.imread(path, cv2.IMREAD_GRAYSCALE)
    if picture is None:
        raise SystemExit(f"{path}: cannot read the picture")
    half = picture.shape[1] // 2
    left_half, right_half = picture[:, :half], picture[:, half:2 * half]
    # Cross-eyed viewing shows the right eye on the left.
    left_eye, right_eye = (right_half, left_half) if layout == "cross" else (left_half, right_half)
    reach = 16 * ((half // 5 + 15) // 16)  # up to a fifth of a half either way
    matcher = cv2.StereoSGBM_create(minDisparity=-reach, numDisparities=2 * reach, blockSize=5,
                                    P1=8 * 25, P2=32 * 25, uniquenessRatio=10,
                                    speckleWindowSize=100, speckleRange=2,
                                    mode=cv2.STEREO_SGBM_MODE_SGBM_3WAY)
    found = matcher.compute(left_eye, right_eye).astype(np.float32) / 16.0
    drawn = (left_eye > 8) & (found > -reach)
    values = found[drawn]
    if values.size < 200:
        return None
    # x in the left eye minus x in the right: negative behind the screen.
    return 100.0 * np.percentile(values, [2, 98]) / half


def measure(args):
    layout, budget, slack, paths = "cross", None, 0.3, []
    while args:
        a = args.pop(0)
        if a == "--layout":
            layout = args.pop(0)
        elif a == "--budget":
            budget = float(args.pop(0))
        elif a == "--slack":
            slack = float(args.pop(0))
        else:
            paths.append(a)
    failed = 0
    for path in paths:
        span = disparities(path, layout)
        if span is None:
            print(f"{path}: too little matched to measure")
            failed = 1
            continue
        low, high = span
        verdict = ""
        if budget is not None and (low < -budget - slack or high > budget + slack):
            verdict = f"  OUTSIDE +-{budget}%"
            failed = 1
        print(f"{path}: {low:+.2f} .. {high:+.2f} %{verdict}")
    return failed


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "camera":
        write_camera(sys.argv[2])
        return 0
    if len(sys.argv) >= 3 and sys.argv[1] == "measure":
        return measure(sys.argv[2:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
