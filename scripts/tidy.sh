#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the product sources with the build's
# compile commands; fails on any finding. Takes a few minutes: run it before
# a change lands (CI does not, to keep its time).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
TIDY=$(command -v clang-tidy-14 || command -v clang-tidy)
[[ -f $BUILD/compile_commands.json ]] || cmake -S . -B "$BUILD" -G Ninja > /dev/null
mapfile -t files < <(git ls-files 'app/*.cpp' 'math/*.cpp' 'readmodel/*.cpp' 'formats/*.cpp' 'convert/*.cpp' 'runtime/*.cpp' 'cache/*.cpp' 'audio/*.cpp' 'video/*.cpp' 'motion/*.cpp' 'platform/*.cpp')
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 "$TIDY" -p "$BUILD" --quiet 2>/dev/null
