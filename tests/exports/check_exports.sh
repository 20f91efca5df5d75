#!/usr/bin/env bash
# Compares a built library's export table with the expected set: nothing missing, nothing extra.
#   check_exports.sh linux   libNorvex40.so
#   check_exports.sh win-x86 Norvex40.dll [objdump]
#   check_exports.sh win-x64 Norvex40.dll [objdump]
# The plain entry points are listed once, in entry_points.txt; the decorated names differ by platform.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
kind=$1 lib=$2
expected=$(mktemp) actual=$(mktemp)
trap 'rm -f "$expected" "$actual"' EXIT

case $kind in
  linux)
    # Every kind of defined dynamic symbol counts (functions, data, weak and unique template
    # instances), so a leaked standard-library symbol shows up as an extra.
    { cat "$here/entry_points.txt"
      # Linux additions: the movable-block access hosts need there, the progress callback, the device
      # list and the device pin, the model table, the reason of the last failure, the page state and
      # the wait for paper.
      printf '%s\n' IO_GlobalLock IO_GlobalUnlock IO_SetProgressCallback IO_ListScanners IO_SelectDevice IO_ModelCount \
                    IO_ModelCapabilities IO_LastErrorText IO_GetPageState IO_WaitForPaper
      printf '%s\n' _Z14IO_indicatorOns _Z15IO_indicatorOffs _Z12fnKestrelApiv nKestrelApi \
                    _ZN11CKestrelApiC1Ev _ZN11CKestrelApiaSERKS_
    } | sort -u >"$expected"
    nm -D --defined-only "$lib" | awk 'NF >= 3 {print $3}' | sed 's/@.*//' | sort -u >"$actual"
    ;;
  win-x86|win-x64)
    objdump=${3:-objdump}
    { cat "$here/entry_points.txt"
      printf '%s\n' '?IO_indicatorOn@@YAXF@Z' '?IO_indicatorOff@@YAXF@Z' '?fnKestrelApi@@YAHXZ' '?nKestrelApi@@3HA'
      if [ "$kind" = win-x86 ]; then
        printf '%s\n' '??0CKestrelApi@@QAE@XZ' '??4CKestrelApi@@QAEAAV0@ABV0@@Z'
      else
        printf '%s\n' '??0CKestrelApi@@QEAA@XZ' '??4CKestrelApi@@QEAAAEAV0@AEBV0@@Z'
      fi
    } | sort -u >"$expected"
    dump=$("$objdump" -p "$lib")
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' \
      | sort -u >"$actual"
    # Linked statically against the compiler's runtime: only system DLLs may be imported.
    imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump" | tr 'a-z' 'A-Z' | sort -u)
    foreign=$(grep -vxE 'KERNEL32\.DLL|USER32\.DLL|GDI32\.DLL|ADVAPI32\.DLL|SHELL32\.DLL|SETUPAPI\.DLL|MSVCRT\.DLL' \
              <<<"$imports" || true)
    if [ -n "$foreign" ]; then echo "imports DLLs that are not the system's:"; echo "$foreign"; exit 1; fi
    ;;
  *) echo "usage: $0 linux|win-x86|win-x64 LIBRARY [objdump]" >&2; exit 2 ;;
esac

missing=$(comm -23 "$expected" "$actual")
extra=$(comm -13 "$expected" "$actual")
fail=0
[ -n "$missing" ] && { echo "missing exports:"; echo "$missing"; fail=1; }
[ -n "$extra" ] && { echo "unexpected exports:"; echo "$extra"; fail=1; }
if [ $fail -eq 0 ]; then
  echo "exports ($kind): $(wc -l <"$actual") names, as expected; 1 passed, 0 failed"
fi
exit $fail
