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
exit $fail
