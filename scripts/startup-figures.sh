#!/usr/bin/env bash
# Whole-process start-up figures of a model with a dance, as a user starts
# the viewer: `BINARY --headless MODEL --motion DANCE --frames 1` (the first
# picture, then the end) with an empty bake cache (cold) and a filled one
# (warm), against the same command without the dance (none). Each run gets
# the cache folder through TANDORIA_CACHE_DIR. Runs alternate none, warm and
# cold; the medians of the wall and CPU seconds are printed, with cold -
# none and warm / none. The cache is filled once first by a run that waits for the
# whole bake (a pose dump waits for the whole motion); the entry's size is printed.
# Usage: startup-figures.sh BINARY MODEL DANCE [RUNS]
set -euo pipefail
bin=$(realpath "$1")
model=$(realpath "$2")
dance=$(realpath "$3")
runs=${4:-7}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
warm_dir=$scratch/warm
cold_dir=$scratch/cold

# "wall cpu" seconds of one run of the viewer with the given cache folder
# (cpu: user + system, every thread).
run() {
  local dir=$1
  shift
  TANDORIA_CACHE_DIR=$dir /usr/bin/time -o "$scratch/time" -f "%e %U %S" \
    "$bin" --headless "$model" "$@" --frames 1 > /dev/null 2>&1
  tail -n 1 "$scratch/time" | awk '{ print $1, $2 + $3 }'
}

# The median of column $1 of the lines on standard input.
median() { awk -v c="$1" '{ print $c }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

TANDORIA_CACHE_DIR=$warm_dir "$bin" --headless "$model" --motion "$dance" --dump-pose "$scratch/pose.csv" --frames 1 \
  > /dev/null 2>&1
entry=$(find "$warm_dir" -name '*.bake' -printf '%s\n' | head -n 1)
if [[ -z "$entry" ]]; then
  echo "startup-figures: the filling run stored no entry" >&2
  exit 1
fi
none=() warm=() cold=()
for ((i = 0; i < runs; ++i)); do
  none+=("$(run "$scratch/none")")
  warm+=("$(run "$warm_dir" --motion "$dance")")
  rm -rf "$cold_dir"
  cold+=("$(run "$cold_dir" --motion "$dance")")
done
printf 'model %s\ndance %s\nentry_bytes %s\nruns %s\n' "$model" "$dance" "$entry" "$runs"
for col in 1 2; do
  kind=$([[ $col == 1 ]] && echo wall || echo cpu)
  n=$(printf '%s\n' "${none[@]}" | median $col)
  w=$(printf '%s\n' "${warm[@]}" | median $col)
  c=$(printf '%s\n' "${cold[@]}" | median $col)
  printf '%s: none %.3f s, warm %.3f s, cold %.3f s; cold - none %+.3f s, warm / none %.3fx\n' \
    "$kind" "$n" "$w" "$c" "$(echo "$c - $n" | bc -l)" "$(echo "$w / $n" | bc -l)"
done
