#!/usr/bin/env bash
# The Windows DLL: cross-builds Norvex40.dll for x86 (build/win32) and x64 (build/win64) with the host
# program and the stand-in ID-card SDK, checks both export tables, and runs the host program for
# both under Wine in a prefix of its own (build/wine-prefix, null graphics driver). Outputs that
# must be the same on both systems are compared byte for byte with the Linux library's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
linux_build=${N40_LINUX_BUILD:-build/release}

say() { printf '== %s\n' "$*"; }

build() {  # toolchain architecture, build folder
  cmake -S . -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-$1.cmake" >/dev/null
  cmake --build "$2" -j "$jobs" --target Norvex40 n40_win_host n40_win_device_test
}

say "cross builds"
build i686 build/win32 &
b32=$!
build x86_64 build/win64
wait $b32

say "export tables"
tests/exports/check_exports.sh win-x86 build/win32/Norvex40.dll i686-w64-mingw32-objdump
tests/exports/check_exports.sh win-x64 build/win64/Norvex40.dll x86_64-w64-mingw32-objdump

# The DLLs' headers: marked for Windows 7 (6.1), no link time stamp (a rebuild of the same source
# gives the same bytes), stripped, and importing the system DLLs README names, no others.
say "DLL headers"
dll_header() {  # DLL, objdump
  local p ok=1; p=$("$2" -p "$1")
  for field in MajorOSystemVersion:6 MinorOSystemVersion:1 MajorSubsystemVersion:6 MinorSubsystemVersion:1; do
    grep -Eq "^${field%%:*}[[:space:]]+${field##*:}\$" <<<"$p" || { echo "FAILED: $1: ${field%%:*} is not ${field##*:}"; ok=0; }
  done
  grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$p" || { echo "FAILED: $1 carries a time stamp"; ok=0; }
  if "$2" -h "$1" | grep -q '\.debug_'; then echo "FAILED: $1 is not stripped"; ok=0; fi
  local imports; imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$p" | LC_ALL=C sort | tr '\n' ' ')
  [ "$imports" = "ADVAPI32.dll KERNEL32.dll SETUPAPI.dll SHELL32.dll USER32.dll msvcrt.dll " ] ||
    { echo "FAILED: $1 imports $imports"; ok=0; }
  [ $ok -eq 1 ] && echo "$1: Windows 6.1, no time stamp, stripped ($(stat -c %s "$1") bytes), imports $imports"
  [ $ok -eq 1 ]
}
dll_fail=0
dll_header build/win32/Norvex40.dll i686-w64-mingw32-objdump || dll_fail=1
dll_header build/win64/Norvex40.dll x86_64-w64-mingw32-objdump || dll_fail=1

# The Linux library gives the reference outputs; CI has built it already.
if [ ! -f "$linux_build/libNorvex40.so" ]; then
  cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$linux_build" -j "$jobs" --target Norvex40
fi
linux_host=$root/build/win-linux-host
cc -std=c11 -Wall -Wextra -O1 -Iinclude tests/windows/host.c -o "$linux_host" -ldl

export WINEPREFIX=$root/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.n40-ready" ]; then
  say "Wine prefix"
  rm -rf "$WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1
  # Headless: windows need the null graphics driver; a crash prints a backtrace instead of a dialog.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.n40-ready"
fi
programdata=$WINEPREFIX/drive_c/ProgramData

winpath() { printf 'Z:%s' "${1//\//\\}"; }

fail=$dll_fail
run_arch() {  # architecture name, build folder
  local arch=$1 dir=$root/$2
  local work=$root/build/win-run-$arch
  rm -rf "$work" && mkdir -p "$work/cwd"
  # Decoys where the reader must never look: the current directory.
  cp "$dir/tests/windows/sdk-decoy/sdtapi.dll" "$dir/tests/windows/sdk-decoy/WltRS.dll" "$work/cwd/"
  local marker=$work/decoy-loaded
  local host=$dir/tests/windows/n40_win_host.exe dll; dll=$(winpath "$dir/Norvex40.dll")
  for scenario in exports rx410 norvex40 registry rx640 unload; do
    rm -rf "$programdata/vantro" "$programdata/Pellanor"
    mkdir -p "$work/$scenario"
    if ! (cd "$work/cwd" && NORVEX40_STANDIN_DECOY_MARKER=$(winpath "$marker") \
          wine "$host" "$dll" "$scenario" "$(winpath "$work/$scenario")" \
            "$(winpath "$dir/tests/windows/sdk")" "$(winpath "$marker")"); then
      fail=1
    fi
    case $scenario in
      rx410) cp -r "$programdata/vantro" "$work/$scenario/data" ;;
      norvex40) cp -r "$programdata/Pellanor" "$work/$scenario/data" ;;
    esac
  done
  # A device file that opens and never answers: a named-pipe server stands in for it.
  wine "$dir/tests/windows/n40_win_device_test.exe" || fail=1
}

# One after the other: both use the prefix's C:\ProgramData.
say "host program under Wine, x86 and x64"
run_arch x86 build/win32 >"$root/build/win-run-x86.log" 2>&1 || fail=1
run_arch x64 build/win64 >"$root/build/win-run-x64.log" 2>&1 || fail=1
cat "$root/build/win-run-x86.log" "$root/build/win-run-x64.log" | grep -v '^fixme:' || true
grep -q FAILED "$root/build/win-run-x86.log" "$root/build/win-run-x64.log" && fail=1

say "same bytes as the Linux library"
ref=$root/build/win-run-linux
rm -rf "$ref" && mkdir -p "$ref/rx410" "$ref/norvex40"
"$linux_host" "$linux_build/libNorvex40.so" rx410 "$ref/rx410" || fail=1
"$linux_host" "$linux_build/libNorvex40.so" norvex40 "$ref/norvex40" || fail=1
compared=0
same() {  # Linux file, Windows file
  if cmp -s "$1" "$2"; then compared=$((compared + 1))
  else echo "FAILED: $2 differs from the Linux library's $1"; fail=1; fi
}
for arch in x86 x64; do
  out=$root/build/win-run-$arch
  for f in rx410/rx410-gray150.bmp rx410/rx410-colour100.bmp norvex40/calibration-result.txt; do
    same "$ref/$f" "$out/$f"
  done
  [ -f "$ref/norvex40/norvex40-gray150.bmp" ] && same "$ref/norvex40/norvex40-gray150.bmp" "$out/norvex40/norvex40-gray150.bmp"
  # The reference files of the calibrations.
  for pair in rx410/appdata/vantro:rx410/data norvex40/appdata/Pellanor:norvex40/data; do
    lin=$ref/${pair%%:*}/scanner/RX410U win=$out/${pair##*:}/scanner/RX410U
    [ -d "$lin" ] || continue
    for f in $(cd "$lin" && ls); do same "$lin/$f" "$win/$f"; done
  done
done
echo "byte comparisons: $compared equal"

[ $fail -eq 0 ] && say "Windows tests passed" || say "Windows tests FAILED"
exit $fail
