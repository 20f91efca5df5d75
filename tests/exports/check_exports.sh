#!/usr/bin/env bash
# Checks the dynamic symbol table of the shared library: every exported function is an entry point
# (IO_*, SetFunc, the decorated skeleton), and the decorated names are present.
set -euo pipefail
lib=$1
syms=$(nm -D --defined-only "$lib" | awk '$2 ~ /[TDBR]/ {print $3}')
fail=0
for want in IO_HasScanner IO_ODAScanner IO_isScannerConnected IO_IsDevOK IO_GetImageBlock SetFunc \
            IO_CloseDevice IO_Step _Z14IO_indicatorOns _Z15IO_indicatorOffs _Z12fnKestrelApiv nKestrelApi \
            _ZN11CKestrelApiC1Ev _ZN11CKestrelApiaSERKS_; do
  grep -qx "$want" <<<"$syms" || { echo "missing export: $want"; fail=1; }
done
# Nothing but entry points and the skeleton may be visible (AddressSanitizer adds an __odr_asan.*
# indicator beside every exported variable; it is not an export of the library).
extra=$(grep -vE '^(IO_|SetFunc$|_Z14IO_indicatorOns$|_Z15IO_indicatorOffs$|_Z12fnKestrelApiv$|nKestrelApi$|_ZN11CKestrelApi)' <<<"$syms" \
        | grep -vE '^(_init|_fini|_edata|_end|__bss_start)$' \
        | grep -vE '^__odr_asan\.' || true)
if [ -n "$extra" ]; then echo "unexpected exports:"; echo "$extra"; fail=1; fi
# The decorated functions must not also be visible under C names.
grep -qx 'IO_indicatorOn' <<<"$syms" && { echo "IO_indicatorOn exported undecorated"; fail=1; }
[ $fail -eq 0 ] && echo "exports: 1 passed, 0 failed"
exit $fail
