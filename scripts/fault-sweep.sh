#!/usr/bin/env bash
# Sweeps every request of every swept operation with every fault kind of the simulated scanner (the
# test suite samples every n-th request and every bulk request). Uses the sanitizer build when it
# exists, else the release build; builds it first. Prints the figures of each sweep.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/sanitize}
if [ ! -d "$dir" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DN40_SANITIZE=ON -DN40_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target test_faults
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
N40_FAULT_STRIDE=1 N40_FAULT_REPORT=1 "$dir/tests/test_faults" "${@:2}" | grep -v '^Final_PPS'
