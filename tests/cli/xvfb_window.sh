#!/usr/bin/env bash
# Under Xvfb the viewer opens its window with its title at the size that fits
# the screen (1600x900 on 1920x1080, 1280x720 on 1366x768), and holding
# Escape ends it with exit code 0. Skipped where Xvfb or xdotool is missing.
set -u
BIN=$1
if ! command -v Xvfb > /dev/null || ! command -v xdotool > /dev/null; then
  echo "SKIP: Xvfb or xdotool not installed"
  exit 0
fi
WORK=$(mktemp -d)
VIEWER=""
cleanup() {
  [[ -n "$VIEWER" ]] && kill "$VIEWER" 2> /dev/null
  [[ -n "${XVFB:-}" ]] && kill "$XVFB" 2> /dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1"
  if [[ -n "$VIEWER" ]] && ! kill -0 "$VIEWER" 2> /dev/null; then echo "(the viewer has ended)"; fi
  echo "--- viewer output"; cat "$WORK/viewer.log" 2> /dev/null
  echo "--- Xvfb output"; cat "$WORK/xvfb.log" 2> /dev/null
  exit 1
}
run_case() {  # screen size, expected window size
SCREEN=$1
WANT=$2
# Xvfb picks a free display itself and writes its number to fd 3: no clash
# with another X server on this machine. -noreset: by default the server resets
# whenever its last client leaves, and refuses connections while it does, so
# each xdotool call below could make the viewer's own connection fail.
exec 3> "$WORK/display"
Xvfb -displayfd 3 -screen 0 ${SCREEN}x24 -nolisten tcp -noreset > "$WORK/xvfb.log" 2>&1 &
XVFB=$!
exec 3>&-
for _ in $(seq 600); do [[ -s "$WORK/display" ]] && break; sleep 0.1; done
[[ -s "$WORK/display" ]] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$WORK/display")
reached=0
for _ in $(seq 600); do
  if xdotool getmouselocation > /dev/null 2>&1; then reached=1; break; fi
  sleep 0.1
done
[[ $reached -eq 1 ]] || fail "Xvfb on $DISPLAY accepts no connection"
echo "$(date +%T) Xvfb ready on $DISPLAY"
# A model path that does not exist: no dialog, the viewer runs without a model.
start_viewer_and_find_window() {
  "$BIN" /nonexistent/model.pmd > "$WORK/viewer.log" 2>&1 &
  VIEWER=$!
  echo "$(date +%T) viewer started"
  win=""
  for _ in $(seq 900); do
    win=$(xdotool search --name "^Tandoria ver1\.2\.0$" 2> /dev/null | head -1)
    [[ -n "$win" ]] && return 0
    kill -0 "$VIEWER" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}
start_viewer_and_find_window
[[ -n "$win" ]] || fail "no window titled 'Tandoria ver1.2.0' on $DISPLAY"
echo "$(date +%T) window $win found"
# The window is moved and sized right after it appears: wait for that.
geometry=""
for _ in $(seq 600); do
  geometry=$(xdotool getwindowgeometry "$win" 2> /dev/null | grep Geometry | awk '{print $2}')
  [[ "$geometry" == "$WANT" ]] && break
  sleep 0.1
done
[[ "$geometry" == "$WANT" ]] || fail "window is $geometry"
xdotool windowactivate --sync "$win" 2> /dev/null || xdotool windowfocus "$win"
xdotool keydown --window "$win" Escape
for _ in $(seq 600); do kill -0 "$VIEWER" 2> /dev/null || break; sleep 0.1; done
xdotool keyup Escape
kill -0 "$VIEWER" 2> /dev/null && fail "Escape did not end the viewer"
wait "$VIEWER"
rc=$?
VIEWER=""
[[ $rc -eq 0 ]] || fail "exit code $rc"
echo "PASS: on $SCREEN the window is $WANT, titled; Escape ends with 0"
kill "$XVFB" 2> /dev/null
wait "$XVFB" 2> /dev/null
XVFB=""
}
run_case 1920x1080 1600x900
run_case 1366x768 1280x720
