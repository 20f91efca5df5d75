#!/usr/bin/env bash
# Records the request-trace digests of a build (every family's scenarios against the simulator, see
# tests/trace_digests/trace_digests.cpp) and compares two recordings.
#
#   scripts/trace-digests.sh BUILD OUT [BASELINE]   record BUILD's digests into OUT (and compare)
#   scripts/trace-digests.sh --compare A B          compare two recordings
#
# BUILD is a build folder (build/release); its n40_trace_digests is built first. The comparison
# lists every scenario whose request count, trace or files differ and exits 1 when any does; then
#   BUILD/tests/n40_trace_digests OUT --only SCENARIO --keep DIR   and
#   BUILD/tests/n40_trace_digests --dump SCENARIO DIR/SCENARIO
# of both builds give traces to diff line by line.
set -euo pipefail

compare() {
  local a=$1 b=$2
  if diff -u <(sed 's/ exit=.*//' "$a") <(sed 's/ exit=.*//' "$b") >/dev/null; then
    echo "equal: $(wc -l <"$a") scenarios, $(awk '{split($2,r,"="); n+=r[2]} END {print n}' "$a") requests"
    return 0
  fi
  echo "DIFFERENT (first recording, then second):"
  diff <(sed 's/ exit=.*//' "$a") <(sed 's/ exit=.*//' "$b") | grep '^[<>]' || true
  return 1
}

if [ "${1:-}" = "--compare" ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --compare A B" >&2; exit 2; }
  compare "$2" "$3"
  exit
fi
[ $# -ge 2 ] && [ $# -le 3 ] || { echo "usage: $0 BUILD OUT [BASELINE] | --compare A B" >&2; exit 2; }
build=$1 out=$2
cmake --build "$build" -j "${N40_JOBS:-6}" --target n40_trace_digests >/dev/null
"$build/tests/n40_trace_digests" "$out" -j "${N40_JOBS:-6}"
if [ $# -eq 3 ]; then compare "$3" "$out"; fi
