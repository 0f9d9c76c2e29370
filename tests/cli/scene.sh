#!/usr/bin/env bash
# Several models in one scene, as a batch run gives them: two dancers with
# different dances (two excerpts of one dance file, each with physics) and a
# stage without motion. Each model's pose equals its solo run bit for bit,
# the dumps number the models in command-line order, a model that fails
# among several gets one line naming it while the others play (exit status
# 1), and a scene file opens the same scene.
set -u
BIN=$(realpath "$1")
ROOT=$(pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
DATA=$ROOT/../shared/testdata
KAITO=$DATA/pmx/hzeo-kaito/hzeoV3kaito_Fvr.pmx
MIKU=$DATA/pmd/lat-miku/Lat式ミクVer2.31_Sailor夏服.pmd
STAGE=$DATA/pmx/alicia-blade/Alicia_blade.pmx
DANCE=$DATA/vmd/wavefile_v2.vmd
if [[ ! -f $KAITO || ! -f $MIKU || ! -f $STAGE || ! -f $DANCE ]]; then
  [[ -n ${TANDORIA_REQUIRE_TESTDATA:-} ]] && { echo "FAIL: the shared test data is missing"; exit 1; }
  echo "skipped: the shared test data is missing"; exit 0
fi
fail=0
/usr/bin/python3 "$ROOT/tools/vmd_excerpt.py" "$DANCE" "$WORK/a.vmd" 300 420 || exit 1
/usr/bin/python3 "$ROOT/tools/vmd_excerpt.py" "$DANCE" "$WORK/b.vmd" 900 1020 || exit 1

# run NAME ARGS...: a batch run at frame 100 with its pose and morph dumps;
# its exit status in $WORK/NAME.status, its standard error in NAME.err.
run() {
  local name=$1
  shift
  timeout 600 "$BIN" --headless --no-cache --frames 2 --time 100 \
    --dump-pose "$WORK/$name.csv" --dump-morphs "$WORK/$name.morphs" "$@" \
    > "$WORK/$name.out" 2> "$WORK/$name.err"
  echo $? > "$WORK/$name.status"
}
# model_rows CSV N: model N's rows of a scene's dump, without the number.
model_rows() { grep "^$2," "$1" | cut -d, -f2-; }
solo_rows() { tail -n +2 "$1"; }
same() {
  if ! cmp -s "$1" "$2"; then echo "FAIL: $3"; diff "$1" "$2" | head -5; fail=1; fi
}

run kaito --motion "$WORK/a.vmd" "$KAITO"
run miku --motion "$WORK/b.vmd" "$MIKU"
run stage "$STAGE"
run scene --motion "$WORK/a.vmd" "$KAITO" --model "$MIKU" --motion "$WORK/b.vmd" \
  --model "$STAGE" --screenshot "$WORK/scene.png"
for name in kaito miku stage scene; do
  [[ $(cat "$WORK/$name.status") == 0 ]] ||
    { echo "FAIL: $name: exit $(cat "$WORK/$name.status")"; cat "$WORK/$name.err"; fail=1; }
done
[[ $(head -1 "$WORK/scene.csv") == model,name,x,y,z ]] || { echo "FAIL: the scene's pose header"; fail=1; }
[[ $(head -1 "$WORK/kaito.csv") == name,x,y,z ]] || { echo "FAIL: a solo pose header"; fail=1; }
[[ $(head -1 "$WORK/scene.morphs") == model,name,kind,weight ]] ||
  { echo "FAIL: the scene's morph header"; fail=1; }
index=0
for name in kaito miku stage; do
  same <(solo_rows "$WORK/$name.csv") <(model_rows "$WORK/scene.csv" $index) \
    "model $index ($name) differs from its solo pose"
  same <(solo_rows "$WORK/$name.morphs") <(model_rows "$WORK/scene.morphs" $index) \
    "model $index ($name) differs from its solo morphs"
  index=$((index + 1))
done
# The dances differ: otherwise the comparison above proves little.
if cmp -s <(solo_rows "$WORK/kaito.csv") <(model_rows "$WORK/scene.csv" 1); then
  echo "FAIL: the two dancers stand alike"; fail=1
fi
[[ -s $WORK/scene.png ]] || { echo "FAIL: no picture of the scene"; fail=1; }

# The same scene from a scene file, its paths relative to the file and one
# with spaces: the same poses.
mkdir -p "$WORK/my scenes/dances"
cp "$WORK/a.vmd" "$WORK/my scenes/dances/dance a.vmd"
cat > "$WORK/my scenes/duet.tandoria" <<SCENE
tandoria-scene 1
# two dancers and a stage
model $KAITO
motion dances/dance a.vmd
model $MIKU
motion ../b.vmd
model $STAGE
view parallel
SCENE
run opened "$WORK/my scenes/duet.tandoria" --screenshot "$WORK/opened.png"
[[ $(cat "$WORK/opened.status") == 0 ]] ||
  { echo "FAIL: the scene file: exit $(cat "$WORK/opened.status")"; cat "$WORK/opened.err"; fail=1; }
same "$WORK/scene.csv" "$WORK/opened.csv" "the scene file's poses differ from the command line's"
# A damaged scene file: one line naming it, and the run fails.
printf 'tandoria-scene 1\nmodel %s\nplace 1 2\n' "$KAITO" > "$WORK/damaged.tandoria"
run damaged "$WORK/damaged.tandoria"
[[ $(cat "$WORK/damaged.status") == 1 ]] ||
  { echo "FAIL: a damaged scene file: exit $(cat "$WORK/damaged.status")"; fail=1; }
[[ $(grep -c "damaged.tandoria" "$WORK/damaged.err") == 1 ]] ||
  { echo "FAIL: a damaged scene file is not told in one line"; cat "$WORK/damaged.err"; fail=1; }

# A model that cannot be loaded among several: one line naming it, the
# others play and are dumped, and the run fails.
run broken --motion "$WORK/a.vmd" "$KAITO" --model "$WORK/missing.pmx" --model "$STAGE"
[[ $(cat "$WORK/broken.status") == 1 ]] ||
  { echo "FAIL: a missing model among several: exit $(cat "$WORK/broken.status")"; fail=1; }
lines=$(grep -c "missing.pmx" "$WORK/broken.err")
[[ $lines == 1 ]] || { echo "FAIL: $lines lines name the missing model"; cat "$WORK/broken.err"; fail=1; }
same <(solo_rows "$WORK/kaito.csv") <(model_rows "$WORK/broken.csv" 0) \
  "the dancer beside a missing model differs from its solo pose"
exit $fail
