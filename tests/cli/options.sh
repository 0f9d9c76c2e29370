#!/usr/bin/env bash
# The command line's answers and exit codes.
set -u
BIN=$1
fail=0
expect() {  # expected-code description command...
  local want=$1 what=$2; shift 2
  "$@" > /dev/null 2>&1
  local got=$?
  if [[ $got -ne $want ]]; then echo "FAIL: $what: exit $got, wanted $want"; fail=1; fi
}
expect 0 "--help" "$BIN" --help
expect 0 "--version" "$BIN" --version
expect 2 "unknown option" "$BIN" --no-such-option
expect 2 "missing value" "$BIN" --frames
expect 2 "bad screen" "$BIN" --screen 640x480
[[ "$("$BIN" --version)" == "Tandoria ver1.2.0" ]] || { echo "FAIL: version text"; fail=1; }
"$BIN" --bogus 2>&1 >/dev/null | grep -q "unknown option" || { echo "FAIL: no message"; fail=1; }
# With no display to reach, the windowed viewer refuses at once instead of
# running on SDL's invisible offscreen driver.
out=$(env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY XDG_RUNTIME_DIR= DISPLAY=:4999 \
  timeout 60 "$BIN" /nonexistent/model.pmd 2>&1)
rc=$?
[[ $rc -eq 255 ]] || { echo "FAIL: no display: exit $rc, wanted 255"; fail=1; }
grep -q "no display to open the window on" <<< "$out" || { echo "FAIL: no display: no message"; fail=1; }
exit $fail
