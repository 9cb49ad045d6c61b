#!/usr/bin/env bash
# Builds the plug-in and runs the main job on the bundled demo data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target fshost morvadine fenwarth lorquin
build/bin/fshost info --demo demo
echo
exec build/bin/fshost find --demo demo
