#!/usr/bin/env bash
# The long run of the soak test: 1,000 page scans and 20 calibrations in one process through the
# exported functions against the simulated scanner, in the release build. Resident memory and open
# descriptors must grow by less than 1 MB and not at all. Counts: soak.sh [SCANS [CALIBRATIONS]].
set -euo pipefail
cd "$(dirname "$0")/.."
scans=${1:-1000}
calibrations=${2:-20}
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs" --target test_soak
N40_SOAK_SCANS=$scans N40_SOAK_CALIBRATIONS=$calibrations build/release/tests/test_soak
