#!/usr/bin/env bash
# FFmpeg and GTK are loaded on first use: the viewer links neither, starts
# and draws without them, and a feature that needs a missing one fails with
# one line that names it (TANDORIA_MISSING_LIBRARIES makes a library count
# as missing).
set -u
BIN=$(realpath "$1")
SOURCE=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
export LANG=C LC_ALL= LC_MESSAGES=
fail=0
linked=$(ldd "$BIN" | grep -cE 'libav|libsw|libgtk|libgdk' || true)
[[ $linked -eq 0 ]] || { echo "FAIL: the viewer links $linked FFmpeg or GTK libraries"; ldd "$BIN"; fail=1; }
mkdir danced
cp "$SOURCE"/media/demo/demo.pmx "$SOURCE"/media/demo/*.bmp "$SOURCE"/media/demo/demo000L.vmd danced/
av=$(ldconfig -p | grep -oE 'libavformat\.so\.[0-9]+' | head -n 1)
# Without FFmpeg the model still loads and its first picture is drawn.
TANDORIA_MISSING_LIBRARIES=$av timeout 120 "$BIN" --headless danced/demo.pmx --frames 1 \
  --screenshot shot.png > out.txt 2>&1
got=$?
[[ $got -eq 0 && -s shot.png ]] || { echo "FAIL: no picture without FFmpeg: exit $got"; cat out.txt; fail=1; }
# A video export needs FFmpeg: one line names the missing library, exit 1.
TANDORIA_MISSING_LIBRARIES=$av timeout 120 "$BIN" --headless danced/demo.pmx --export=video \
  --export-format mp4 --export-range 0:1 > out.txt 2>&1
got=$?
lines=$(grep -c "FFmpeg ($av) is not installed" out.txt)
[[ $got -eq 1 ]] || { echo "FAIL: a video export without FFmpeg: exit $got"; cat out.txt; fail=1; }
[[ $lines -eq 1 ]] || { echo "FAIL: the missing FFmpeg said $lines times"; cat out.txt; fail=1; }
[[ ! -e video/demo.mp4 ]] || { echo "FAIL: a video was written without FFmpeg"; fail=1; }
# With FFmpeg there, the same export works.
timeout 120 "$BIN" --headless danced/demo.pmx --export=video --export-format mp4 \
  --export-range 0:1 > out.txt 2>&1 || { echo "FAIL: the video export failed"; cat out.txt; fail=1; }
[[ -s video/demo.mp4 ]] || { echo "FAIL: no video with FFmpeg"; fail=1; }
# Without GTK a windowed start without a model still runs: the file dialog
# says in one line that GTK is missing (needs Xvfb; skipped without it).
if command -v Xvfb > /dev/null; then
  exec 3> "$WORK/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset > /dev/null 2>&1 &
  xvfb=$!
  exec 3>&-
  for _ in $(seq 600); do [[ -s "$WORK/display" ]] && break; sleep 0.1; done
  # Under AddressSanitizer this windowed run's exit shows small blocks that
  # the X11 and font libraries calloc without frame pointers: LeakSanitizer
  # cannot unwind them to the library names .ci/lsan.supp holds, so leak
  # checking is off for this one run (the headless runs above keep it).
  DISPLAY=:$(head -1 "$WORK/display") TANDORIA_MISSING_LIBRARIES=libgtk-3.so.0 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    timeout 120 "$BIN" --frames 3 > out.txt 2>&1
  got=$?
  kill "$xvfb" 2> /dev/null
  lines=$(grep -c "GTK 3 (libgtk-3.so.0) is not installed" out.txt)
  [[ $got -eq 0 ]] || { echo "FAIL: a start without GTK: exit $got"; cat out.txt; fail=1; }
  [[ $lines -eq 1 ]] || { echo "FAIL: the missing GTK said $lines times"; cat out.txt; fail=1; }
else
  echo "SKIP: the start without GTK (no Xvfb)"
fi
[[ $fail -eq 0 ]] && echo "PASS"
exit $fail
