#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for a fixed time with its seed corpus and dictionary.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]     default 30 seconds, every target
#
# CI runs the short budget; run it for hours (e.g. 14400) to search deeper. The seeds in
# fuzz/corpus/TARGET are copied into build/fuzz/corpus/TARGET, which grows from run to run; the tree's
# corpus is never changed. A crash, a sanitizer report, a time-out or an allocation over the limit
# fails the run; its input is kept in build/fuzz/artifacts/TARGET/ and becomes a regression test (in
# the test suite, and in fuzz/findings/TARGET/, whose inputs every run replays first).
# Needs clang and libFuzzer's runtime (Debian 12: clang, libclang-rt-14-dev; llvm for llvm-symbolizer).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
jobs=${FUZZ_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build/fuzz

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DN40_FUZZ=ON -DN40_BUILD_TESTS=OFF -DN40_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < "$build/fuzz/targets.txt"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Per-target limits. The page loader gets at most 4 KB of input, which no honest image file expands
# beyond a few megabytes: a larger allocation means a size was trusted before the data was seen.
limits() {
  case "$1" in
    fuzz_page_image) echo "-malloc_limit_mb=64" ;;
    *) echo "-malloc_limit_mb=1024" ;;
  esac
}

# One target: its earlier findings, then the search. Prints what it found; its summary line goes to
# $build/artifacts/TARGET.summary; fails when it found a fault.
fuzz_one() {
  local target=$1
  local exe="$build/fuzz/$target"
  local corpus="$build/corpus/$target"
  local artifacts="$build/artifacts/$target"
  local log="$build/artifacts/$target.log" summary="$build/artifacts/$target.summary"
  mkdir -p "$corpus" "$artifacts"
  [ -d "fuzz/corpus/$target" ] && cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 $(limits "$target") -print_final_stats=1
              -artifact_prefix="$artifacts/")
  [ -f "fuzz/dict/$target.dict" ] && args+=(-dict="fuzz/dict/$target.dict")
  # Inputs that once failed are run first, one by one: each must pass before the search starts.
  if compgen -G "fuzz/findings/$target/*" >/dev/null; then
    echo "== $target: earlier findings"
    if ! "$exe" -timeout=25 -rss_limit_mb=2048 $(limits "$target") fuzz/findings/"$target"/* >"$log.findings" 2>&1; then
      printf '%-24s %-7s an earlier finding fails again (%s)\n' "$target" FAILED "$log.findings" >"$summary"
      grep -E "ERROR|SUMMARY|^fuzz:|Running:" "$log.findings" | head -10 || true
      return 1
    fi
  fi
  echo "== $target: ${seconds}s"
  local status=ok
  if ! "$exe" "${args[@]}" "$corpus" >"$log" 2>&1; then
    status=FAILED
    grep -E "ERROR|SUMMARY|^fuzz:|Test unit written" "$log" | head -20 || true
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  printf '%-24s %-7s %12s executions\n' "$target" "$status" "${runs:-?}" >"$summary"
  [ "$status" = ok ]
}

# As many targets at once as there are processors: each search runs on one.
mkdir -p "$build/artifacts"
failed=()
running=0
for target in "${targets[@]}"; do
  [ -z "$target" ] && continue
  rm -f "$build/artifacts/$target.summary"
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true
summary=()
for target in "${targets[@]}"; do
  [ -z "$target" ] && continue
  line=$(cat "$build/artifacts/$target.summary" 2>/dev/null || printf '%-24s %-7s no result' "$target" FAILED)
  summary+=("$line")
  [[ "$line" == *" ok "* ]] || failed+=("$target")
done

printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs and logs in $build/artifacts/)" >&2
  exit 1
fi
