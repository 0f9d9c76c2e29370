#!/usr/bin/env bash
# Installs what is missing, builds the viewer and opens the bundled demo model.
# Extra arguments go to the viewer (e.g. another model file).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build -j"$(nproc)" --target tandoria
DEMO=media/demo/demo.pmx
if [[ $# -gt 0 ]]; then
  exec ./build/tandoria "$@"
elif [[ -f "$DEMO" ]]; then
  exec ./build/tandoria "$DEMO"
else
  exec ./build/tandoria
fi
