#!/usr/bin/env bash
# The main job on a fresh machine: install what is missing, build, and scan the simulated scanner's
# test chart with a simulated RX410U into a colour PNG and a bitmap.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)" --target norvex40-scan
mkdir -p out
tool=build/release/tools/norvex40-scan/norvex40-scan
"$tool" --simulate --mode Color --resolution 300 -o out/chart.png
"$tool" --simulate --mode Color --resolution 300 -o out/chart.bmp
ls -l out/chart.png out/chart.bmp
