#!/usr/bin/env bash
# Every failure of a batch run ends with its exit status and one line that
# says what went wrong; an earlier export survives every later run.
# Exit status: 0 success, 1 the work failed, 2 bad usage.
set -u
BIN=$(realpath "$1")
SOURCE=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
export LANG=C LC_ALL= LC_MESSAGES=
fail=0
# expect CODE TEXT ARGS...: the exit status is CODE and the output holds TEXT.
expect() {
  local want=$1 text=$2; shift 2
  local out got
  out=$(timeout 120 "$BIN" "$@" 2>&1)
  got=$?
  if [[ $got -ne $want ]]; then echo "FAIL: $*: exit $got, wanted $want"; echo "$out"; fail=1; fi
  if ! grep -qF -- "$text" <<< "$out"; then echo "FAIL: $*: no line with '$text'"; echo "$out"; fail=1; fi
}
# The demo model without its dance: an export of it is one picture.
mkdir still
cp "$SOURCE"/media/demo/demo.pmx "$SOURCE"/media/demo/*.bmp still/
# The first export: media/picture in the current directory.
expect 0 "Export done: 1 image(s) in $WORK/media/picture" --headless still/demo.pmx --export
[[ -f media/picture/000000.bmp ]] || { echo "FAIL: the first export wrote nothing"; fail=1; }
first=$(md5sum media/picture/000000.bmp)

# Models that cannot be shown.
: > empty.pmd
echo "hello, world" > text.pmx
mkdir folder.pmx
printf 'Vocaloid Motion Data 0002\0\0\0\0\0' > dance.vmd
"$BIN" --headless --demo --frames 1 --screenshot picture.png > /dev/null 2>&1
expect 1 "$WORK/missing.pmd" --headless missing.pmd --export
expect 1 "Cannot read the model file" --headless missing.pmd --export
expect 1 "$WORK/empty.pmd is not a PMD, PMX or MQO model file" --headless empty.pmd --export
expect 1 "$WORK/text.pmx is not a PMD, PMX or MQO model file" --headless text.pmx --export
expect 1 "$WORK/folder.pmx is not a PMD, PMX or MQO model file" --headless folder.pmx --export
expect 1 "picture.png is not a PMD, PMX or MQO model file" --headless picture.png --export
expect 1 "dance.vmd is a motion file: a motion alone has nothing to show" --headless dance.vmd --export
LANG=ja_JP.UTF-8 expect 1 "モデルファイル $WORK/text.pmx は PMD、PMX、MQO のいずれの形式でもありません" \
  --headless text.pmx
# One line each.
lines=$("$BIN" --headless text.pmx --export 2>&1 | wc -l)
[[ $lines -eq 1 ]] || { echo "FAIL: $lines lines for a file that is no model"; fail=1; }

# Pictures that cannot be saved.
expect 1 "Cannot save the screenshot /nonexistent-folder/x.png" --headless --demo --frames 1 \
  --screenshot /nonexistent-folder/x.png
expect 1 "Cannot create the export folder $WORK/text.pmx/sub" --headless --demo --export=text.pmx/sub

# Bad usage.
expect 2 "--headless needs a MODEL" --headless
expect 2 "invalid value '0' for --frames" --headless --demo --frames 0
expect 2 "invalid value '0' for --frames" --headless --demo --frames=0
expect 2 "--marks takes no value" --marks=yes
expect 2 "invalid value 'gif' for --export-format" --export-format gif

# Another export goes beside the first; PNG on request.
expect 0 "Export done: 1 image(s) in $WORK/media/picture-2" --headless still/demo.pmx --export --export-format=png
[[ -f media/picture-2/000000.png ]] || { echo "FAIL: no PNG export"; fail=1; }
expect 0 "Export done: 1 image(s) in $WORK/given" --headless still/demo.pmx --export-dir given
[[ "$(md5sum media/picture/000000.bmp)" == "$first" ]] || { echo "FAIL: the first export changed"; fail=1; }
[[ $(ls media/picture | wc -l) -eq 1 ]] || { echo "FAIL: the first export's folder changed"; fail=1; }
# A video asked for a song it cannot read: one line naming it, exit 1, no
# video. A song beside the motion that cannot be decoded: one line, and
# the video without sound.
mkdir danced
cp "$SOURCE"/media/demo/demo.pmx "$SOURCE"/media/demo/*.bmp "$SOURCE"/media/demo/demo000L.vmd danced/
out=$(timeout 120 "$BIN" --headless danced/demo.pmx --export=video --export-format mp4 \
  --export-range 0:1 --audio missing.ogg 2>&1)
got=$?
[[ $got -eq 1 ]] || { echo "FAIL: a named song that cannot be read: exit $got"; fail=1; }
[[ "$out" == "Cannot read the song missing.ogg: no video was written" ]] ||
  { echo "FAIL: a named song that cannot be read said: $out"; fail=1; }
[[ ! -e video/demo.mp4 ]] || { echo "FAIL: a video was written without its song"; fail=1; }
echo "not a song" > danced/demo000L.ogg
expect 0 "demo000L.ogg: the video has no sound" \
  --headless danced/demo.pmx --export=video --export-format mp4 --export-range 0:1
[[ -f video/demo.mp4 ]] || { echo "FAIL: no video beside an undecodable song"; fail=1; }
[[ $fail -eq 0 ]] && echo "PASS"
exit $fail
