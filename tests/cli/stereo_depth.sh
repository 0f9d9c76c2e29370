#!/usr/bin/env bash
# The stereo pair keeps its depth budget under a dance camera of close-ups,
# narrow and wide view angles, a distant shot and cuts: each exported
# picture is measured by matching its two halves (tools/stereo_check.py,
# OpenCV's semi-global block matcher), and the drawn pixels' disparity must
# stay within the budget, as exported pictures and as a video's full and
# half layouts would draw them (the same eye pairs).
set -u
BIN=$(realpath "$1")
ROOT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PYTHON=/usr/bin/python3
MODEL=$ROOT/../shared/testdata/pmx/hzeo-kaito/hzeoV3kaito_Fvr.pmx
DANCE=$ROOT/../shared/testdata/vmd/wavefile_v2.vmd
if [[ ! -f $MODEL || ! -f $DANCE ]]; then
  [[ -n ${TANDORIA_REQUIRE_TESTDATA:-} ]] && { echo "FAIL: the shared test data is missing"; exit 1; }
  echo "skipped: the shared test data is missing"; exit 0
fi
if ! "$PYTHON" -c "import cv2" 2>/dev/null; then
  [[ -n ${TANDORIA_REQUIRE_TESTDATA:-} ]] && { echo "FAIL: python3-opencv is missing"; exit 1; }
  echo "skipped: python3-opencv is missing"; exit 0
fi
fail=0
"$PYTHON" "$ROOT/tools/stereo_check.py" camera "$WORK/camera.vmd" || exit 1
# export BUDGET LAYOUT FOLDER: the camera's 18 frames as PNG pictures.
export_pictures() {
  local budget=$1 method=$2 folder=$3
  timeout 600 "$BIN" --headless --screen 1280x720 --depth "$budget" $method \
    --motion "$DANCE" --camera "$WORK/camera.vmd" --export-format png --export-range 0:17 \
    --export-dir "$folder" "$MODEL" > "$WORK/export.log" 2>&1 ||
    { echo "FAIL: export at $budget % $method: exit $?"; cat "$WORK/export.log"; fail=1; }
}
export_pictures 2 "" "$WORK/cross"
"$PYTHON" "$ROOT/tools/stereo_check.py" measure --layout cross --budget 2 "$WORK"/cross/*.png ||
  { echo "FAIL: a cross-eyed picture left the 2 % budget"; fail=1; }
export_pictures 1 --parallel "$WORK/parallel"
"$PYTHON" "$ROOT/tools/stereo_check.py" measure --layout parallel --budget 1 "$WORK"/parallel/*.png ||
  { echo "FAIL: a parallel picture left the 1 % budget"; fail=1; }
exit $fail
