#!/usr/bin/env bash
# The public header as hosts compile it: C89, C99 and C11, C++98, C++11 and C++20, with the system's
# compilers and mingw-w64's (when installed), warnings as errors under -pedantic. Where the language
# has static assertions (C11, C++11 and later) the layout checks must be there: a PageRequest made two
# bytes longer on purpose must fail there, and only there.
# Usage: compile_header.sh INCLUDE_DIR
set -uo pipefail
include=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/host.c" <<'HOST'
#include "norvex40.h"
int main(void) {
    PageRequest request;
    int width = 0, height = 0;
    request.imageType = 4;
    return IO_GetPageDimension(&request, &width, &height) == 1 ? 0 : 1;
}
HOST
cp "$work/host.c" "$work/host.cpp"
# Two bytes more after the last field.
longer=(-D'reserved82=reserved82[2]; int16_t planted')

passed=0 failed=0
check() {  # compiler, language (c or c++), standard, whether it has static assertions
  local compiler=$1 language=$2 std=$3 checks=$4 source=$work/host.c
  [ "$language" = c++ ] && source=$work/host.cpp
  local flags=(-std="$std" -pedantic -Wall -Wextra -Werror -I"$include" -c -o "$work/host.o")
  if ! out=$("$compiler" "${flags[@]}" "$source" 2>&1); then
    echo "FAIL $compiler -std=$std: the header does not compile"
    echo "$out" | head -n 5
    failed=$((failed + 1))
    return
  fi
  if "$compiler" "${flags[@]}" "${longer[@]}" "$source" >"$work/planted.log" 2>&1; then
    planted=compiles
  else
    planted=fails
  fi
  if { [ "$checks" = yes ] && [ $planted = compiles ]; } ||
     { [ "$checks" = no ] && [ $planted = fails ]; }; then
    echo "FAIL $compiler -std=$std: a PageRequest two bytes longer $planted"
    head -n 5 "$work/planted.log"
    failed=$((failed + 1))
    return
  fi
  echo "ok   $compiler -std=$std (layout checks: $checks)"
  passed=$((passed + 1))
}

for prefix in "" i686-w64-mingw32- x86_64-w64-mingw32-; do
  cc=${prefix}gcc cxx=${prefix}g++
  [ -z "$prefix" ] && cc=cc cxx=c++
  if command -v "$cc" >/dev/null; then
    check "$cc" c c89 no
    check "$cc" c c99 no
    check "$cc" c c11 yes
  fi
  if command -v "$cxx" >/dev/null; then
    check "$cxx" c++ c++98 no
    check "$cxx" c++ c++11 yes
    check "$cxx" c++ c++20 yes
  fi
done
if command -v clang >/dev/null; then
  check clang c c89 no
  check clang c c11 yes
  check clang++ c++ c++98 no
  check clang++ c++ c++11 yes
fi
echo "$passed passed, $failed failed"
[ $failed -eq 0 ] && [ $passed -gt 0 ]
