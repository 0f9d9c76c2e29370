#!/usr/bin/env bash
# The viewer finds its own media (toon ramps, the panel backdrop, the demo)
# from where the executable lies: a picture taken from another current
# directory, and one taken by an installed copy, are the same as one taken
# from the project root.
set -u
BIN=$(realpath "$1")
BUILD=$(realpath "$2")
ROOT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail=0
# A model that names the shared toon ramps without shipping them.
MODEL=$ROOT/../shared/testdata/pmd/low-miku/miku.pmd
[[ -f "$MODEL" ]] || { echo "note: $MODEL missing, the demo stands in"; MODEL=$ROOT/media/demo/demo.pmx; }
MODEL=$(realpath "$MODEL")
# shoot BINARY FOLDER NAME ARGS...: a picture taken from FOLDER.
shoot() {
  local bin=$1 folder=$2 name=$3; shift 3
  (cd "$folder" && timeout 120 "$bin" --headless --frames 2 --time 0 --screenshot "$WORK/$name.png" "$@" \
    > "$WORK/$name.log" 2>&1) || { echo "FAIL: $name: exit $?"; cat "$WORK/$name.log"; fail=1; }
}
same() {
  cmp -s "$WORK/$1.png" "$WORK/$2.png" || { echo "FAIL: $1 and $2 differ"; fail=1; }
}
mkdir -p "$WORK/elsewhere"
shoot "$BIN" "$ROOT" root_model "$MODEL"
shoot "$BIN" "$WORK/elsewhere" away_model "$MODEL"
same root_model away_model
grep -qi "toon" "$WORK/away_model.log" && { echo "FAIL: a toon ramp was missed"; cat "$WORK/away_model.log"; fail=1; }
shoot "$BIN" "$ROOT" root_panel --demo --panel
shoot "$BIN" "$WORK/elsewhere" away_panel --demo --panel
same root_panel away_panel

# Installed into a prefix of its own.
PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" > "$WORK/install.log" 2>&1 ||
  { echo "FAIL: cmake --install"; cat "$WORK/install.log"; exit 1; }
for f in bin/tandoria share/tandoria/window/1.mqo share/tandoria/toon/toon0.bmp \
  share/tandoria/toon/toon10.bmp share/tandoria/demo/demo.pmx share/applications/tandoria.desktop \
  share/mime/packages/tandoria.xml share/icons/hicolor/scalable/apps/tandoria.svg; do
  [[ -f "$PREFIX/$f" ]] || { echo "FAIL: $f not installed"; fail=1; }
done
grep -q "^MimeType=.*model/x-pmd.*model/x-pmx" "$PREFIX/share/applications/tandoria.desktop" ||
  { echo "FAIL: the desktop entry names no model types"; fail=1; }
[[ -d "$PREFIX/share/tandoria/picture" ]] && { echo "FAIL: an export was installed"; fail=1; }
shoot "$PREFIX/bin/tandoria" "$WORK/elsewhere" installed_model "$MODEL"
same root_model installed_model
shoot "$PREFIX/bin/tandoria" "$WORK/elsewhere" installed_panel --demo --panel
same root_panel installed_panel
# The installed copy uses its own media, not the build tree's: without its
# backdrop the panel looks different.
rm "$PREFIX/share/tandoria/window/1.mqo"
shoot "$PREFIX/bin/tandoria" "$WORK/elsewhere" installed_no_backdrop --demo --panel
cmp -s "$WORK/root_panel.png" "$WORK/installed_no_backdrop.png" &&
  { echo "FAIL: the installed viewer did not use its own backdrop"; fail=1; }
[[ $fail -eq 0 ]] && echo "PASS"
exit $fail
