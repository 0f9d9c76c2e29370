#!/usr/bin/env bash
# Renders every model of the shared test data with the given viewer binary
# into OUT_DIR (one BMP per model), so that two builds can be compared
# picture by picture: model-screenshots.sh BINARY OUT_DIR [TESTDATA_DIR]
set -euo pipefail
bin=$(realpath "$1")
out=$(realpath -m "$2")
data=$(realpath "${3:-$(dirname "$0")/../../shared/testdata}")
mkdir -p "$out"
find "$data" -type f \( -iname '*.pmd' -o -iname '*.pmx' \) | sort | while read -r model; do
  name=$(echo "${model#"$data"/}" | tr '/ ' '__')
  "$bin" --headless --frames 2 --time 0 --screenshot "$out/$name.bmp" "$model" > /dev/null 2>&1 || true
done
ls "$out" | wc -l
