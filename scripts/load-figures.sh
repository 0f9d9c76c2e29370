#!/usr/bin/env bash
# Whole-process load figures: runs `BINARY --headless --frames 1 MODEL` for
# every shared test model RUNS times under /usr/bin/time and prints, per
# model, the smallest wall and CPU (user + system) seconds and the largest
# peak resident size, each also minus the run without a model. That run is
# given an empty file, which no reader accepts: the viewer starts its
# platform, fails the load and ends. CPU is the figure to compare on a
# loaded machine.
# Usage: load-figures.sh BINARY [RUNS] [TESTDATA_DIR]
set -euo pipefail
bin=$(realpath "$1")
runs=${2:-3}
data=$(realpath "${3:-$(dirname "$0")/../../shared/testdata}")
cd "$(dirname "$0")/.."  # runs from the project root
times=$(mktemp)
empty=$(mktemp --suffix=.pmd)
trap 'rm -f "$times" "$empty"' EXIT

# Prints "wall cpu rss_kb" (smallest wall and CPU, largest RSS over the runs).
measure() {
  local best_wall="" best_cpu="" max_rss=0
  for ((i = 0; i < runs; ++i)); do
    /usr/bin/time -o "$times" -f "%e %U %S %M" "$bin" --headless --frames 1 "$@" > /dev/null 2>&1 || true
    # The last line: time puts a line about a non-zero exit status first.
    read -r wall user sys rss < <(tail -n 1 "$times")
    local cpu
    cpu=$(echo "$user + $sys" | bc)
    if [[ -z "$best_wall" ]] || (($(echo "$wall < $best_wall" | bc))); then best_wall=$wall; fi
    if [[ -z "$best_cpu" ]] || (($(echo "$cpu < $best_cpu" | bc))); then best_cpu=$cpu; fi
    if ((rss > max_rss)); then max_rss=$rss; fi
  done
  echo "$best_wall $best_cpu $max_rss"
}

read -r base_wall base_cpu base_rss <<< "$(measure "$empty")"
printf '%-58s %8s %8s %8s %9s %9s\n' model wall_s cpu_s rss_MB "-wall_s" "-cpu_s"
printf '%-58s %8s %8s %8.1f\n' "(no model)" "$base_wall" "$base_cpu" "$(echo "$base_rss / 1024" | bc -l)"
find "$data/pmd" "$data/pmx" -type f \( -iname '*.pmd' -o -iname '*.pmx' \) | sort | while read -r model; do
  read -r wall cpu rss <<< "$(measure "$model")"
  printf '%-58s %8s %8s %8.1f %9.2f %9.2f\n' "${model#"$data"/}" "$wall" "$cpu" \
    "$(echo "$rss / 1024" | bc -l)" "$(echo "$wall - $base_wall" | bc)" "$(echo "$cpu - $base_cpu" | bc)"
done
