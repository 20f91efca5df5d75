#!/usr/bin/env bash
# Builds the library and runs the whole test suite twice: a normal build and one with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)
# The build folder is build/ when this user may write there (it is missing, or it and its build
# folders are the user's to write), else a folder of the user's own: a build/ that root left behind
# (after ./scripts/demo.sh as root) does not stop a normal user's run.
top=build
for d in build build/release build/sanitize; do
  if [ -e "$d" ] && [ ! -w "$d" ]; then top="build-$(id -un)"; fi
done
if [ ! -e build ] && [ ! -w . ]; then top="build-$(id -un)"; fi

run() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
}

run "$top/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The sanitizer build takes every third case of the fault sweeps' sample (a sanitized case costs about
# ten times a plain one; the release build runs the whole sample, scripts/fault-sweep.sh every request).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  N40_FAULT_THIN=${N40_FAULT_THIN:-3} run "$top/sanitize" -DCMAKE_BUILD_TYPE=Debug -DN40_SANITIZE=ON -DN40_BUILD_BENCH=OFF
