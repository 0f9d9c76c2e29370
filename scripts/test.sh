#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (headless).
# The tests that read real model and motion files look for the shared test
# data beside the repository (../shared/testdata), or where
# TANDORIA_TESTDATA_DIR says; without it they are skipped, and the run says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
given=()
[[ -n ${TANDORIA_TESTDATA_DIR:-} ]] && given=(-DTANDORIA_TESTDATA_DIR="$TANDORIA_TESTDATA_DIR")
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${given[@]}" > /dev/null
data=$(sed -n 's/^TANDORIA_TESTDATA_DIR:PATH=//p' build/CMakeCache.txt)
cmake --build build -j"$(nproc)"
status=0
ctest --test-dir build --output-on-failure -j2 --timeout 600 || status=$?
if [[ ! -d $data ]]; then
  skipped=$(grep -c '^test data missing' build/Testing/Temporary/LastTest.log || true)
  echo "$skipped tests of real model and motion files were skipped: no test data at $data." \
    "To run them, put the shared test data there, or set TANDORIA_TESTDATA_DIR=/path/to/testdata" \
    "and run this script again."
fi
exit "$status"
