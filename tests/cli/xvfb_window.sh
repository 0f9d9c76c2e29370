#!/usr/bin/env bash
# Under Xvfb the viewer opens its 1600x900 window with its title, and holding
# Escape ends it with exit code 0. Skipped where Xvfb or xdotool is missing.
set -u
BIN=$1
if ! command -v Xvfb > /dev/null || ! command -v xdotool > /dev/null; then
  echo "SKIP: Xvfb or xdotool not installed"
  exit 0
fi
DISPLAY_NUM=:$((90 + RANDOM % 100))
Xvfb "$DISPLAY_NUM" -screen 0 1920x1080x24 -nolisten tcp > /dev/null 2>&1 &
XVFB=$!
trap 'kill $XVFB 2> /dev/null' EXIT
export DISPLAY=$DISPLAY_NUM
for _ in $(seq 300); do xdotool getmouselocation > /dev/null 2>&1 && break; sleep 0.1; done
# A model path that does not exist: no dialog, the viewer runs without a model.
"$BIN" /nonexistent/model.pmd > /dev/null 2>&1 &
VIEWER=$!
win=""
for _ in $(seq 300); do
  win=$(xdotool search --name "^Tandoria ver1.2.0$" 2> /dev/null | head -1)
  [[ -n "$win" ]] && break
  sleep 0.1
done
if [[ -z "$win" ]]; then echo "FAIL: no window titled 'Tandoria ver1.2.0'"; kill $VIEWER; exit 1; fi
# The window is moved and sized right after it appears: wait for that.
geometry=""
for _ in $(seq 300); do
  geometry=$(xdotool getwindowgeometry "$win" 2> /dev/null | grep Geometry | awk '{print $2}')
  [[ "$geometry" == "1600x900" ]] && break
  sleep 0.1
done
if [[ "$geometry" != "1600x900" ]]; then echo "FAIL: window is $geometry"; kill $VIEWER; exit 1; fi
xdotool windowactivate --sync "$win" 2> /dev/null || xdotool windowfocus "$win"
xdotool keydown --window "$win" Escape
for _ in $(seq 300); do kill -0 $VIEWER 2> /dev/null || break; sleep 0.1; done
xdotool keyup Escape
if kill -0 $VIEWER 2> /dev/null; then echo "FAIL: Escape did not end the viewer"; kill $VIEWER; exit 1; fi
wait $VIEWER
rc=$?
if [[ $rc -ne 0 ]]; then echo "FAIL: exit code $rc"; exit 1; fi
echo "PASS: window 1600x900 titled, Escape ends with 0"
