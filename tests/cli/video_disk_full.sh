#!/usr/bin/env bash
# A video export onto a disk that fills up while it runs: exit status 1, one
# line, and a video that plays up to where it stopped. The disk is a small
# tmpfs in a private mount namespace of the test's own; where none can be
# made the test says so and passes.
set -u
BIN=$(realpath "$1")
BUILD=$(realpath "$2")
SOURCE=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
export LANG=C LC_ALL= LC_MESSAGES=
if ! unshare -rm true 2> /dev/null; then
  echo "SKIP: no private mount namespace for a small disk"
  exit 0
fi
mkdir model
cp "$SOURCE"/media/demo/* model/  # the demo and its dance of 121 frames
# Lossless frames of about 100 KB: 12 MB in all, which the 32 MB disk holds
# when the size is checked; once half the frames are drawn, a filler takes
# the rest of the disk.
unshare -rm bash -c '
  mkdir small
  mount -t tmpfs -o size=32m tmpfs small || exit 3
  "$0" --headless model/demo.pmx --export=small --export-format mp4 --export-quality 0 \
    > out.txt 2> err.txt &
  pid=$!
  for _ in $(seq 1200); do
    [[ $(grep -c "of 121" err.txt) -ge 5 ]] && break
    sleep 0.1
  done
  dd if=/dev/zero of=small/filler bs=64k 2> /dev/null
  wait $pid
  echo $? > rc.txt
  cp small/demo.mp4 kept.mp4
' "$BIN"
fail=0
rc=$(cat rc.txt 2> /dev/null || echo none)
[[ $rc == 1 ]] || { echo "FAIL: exit $rc, wanted 1"; cat out.txt err.txt; fail=1; }
line=$(grep "The disk is full" err.txt)
[[ $(grep -c "The disk is full" err.txt) -eq 1 ]] || { echo "FAIL: no disk-full line"; cat err.txt; fail=1; }
! grep -q "Video export done" out.txt || { echo "FAIL: reported as done"; fail=1; }
# "... stopped after N of 121 frames; FILE plays up to there"
kept=$(sed -n 's/.*stopped after \([0-9]*\) of 121.*/\1/p' <<< "$line")
if [[ -z $kept || $kept -lt 1 || $kept -ge 121 ]]; then
  echo "FAIL: frames kept: '$kept'"
  fail=1
else
  "$BUILD"/video_frame kept.mp4 0 first.png || { echo "FAIL: frame 0 does not decode"; fail=1; }
  "$BUILD"/video_frame kept.mp4 $((kept - 1)) last.png ||
    { echo "FAIL: frame $((kept - 1)) does not decode"; fail=1; }
  if "$BUILD"/video_frame kept.mp4 "$kept" past.png 2> /dev/null; then
    echo "FAIL: more than $kept frames in the file"
    fail=1
  fi
fi
exit $fail
