#!/usr/bin/env bash
# Two image exports into one folder at once (two viewers started together):
# neither overwrites the other; the one that comes second moves on to the
# next free folder, and all 32 images remain, 16 in each.
set -u
BIN=$(realpath "$1")
SOURCE=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
export LANG=C LC_ALL= LC_MESSAGES=
# A bake cache and settings of this test's own: the two runs share only the
# export folder.
export TANDORIA_CACHE_DIR="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
mkdir model
cp "$SOURCE"/media/demo/* model/
fail=0
for round in 1 2 3; do
  rm -rf frames frames-* ./*.txt
  for run in a b; do
    timeout 300 "$BIN" --headless model/demo.pmx --export=frames --export-range 0:15 \
      > "out_$run.txt" 2> "err_$run.txt" &
  done
  wait
  for run in a b; do
    if ! grep -q "Export done: 16 image(s)" "out_$run.txt"; then
      echo "FAIL: round $round, run $run did not finish"; cat "out_$run.txt" "err_$run.txt"; fail=1
    fi
  done
  images=$(find . -path './frames*' -name '??????.bmp' | wc -l)
  folders=$(find . -maxdepth 1 -name 'frames*' -type d | wc -l)
  if [[ $images -ne 32 || $folders -ne 2 ]]; then
    echo "FAIL: round $round: $images images in $folders folders, wanted 32 in 2"; fail=1
  fi
  if [[ -n $(find . -path './frames*' -name '.tandoria-export') ]]; then
    echo "FAIL: round $round: a claim was left behind"; fail=1
  fi
done
exit $fail
