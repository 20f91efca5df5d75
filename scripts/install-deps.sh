#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they are missing: the Linux
# build, then the Windows cross compilers and Wine (64-bit, and 32-bit through the i386 architecture).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
need=()
for pkg in build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
           libpng-dev libusb-1.0-0-dev clang libclang-rt-14-dev llvm \
           g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
updated=0
# The 32-bit Wine comes from the i386 architecture; adding it needs a fresh package list.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update -q
  updated=1
fi
if [ ${#need[@]} -gt 0 ]; then
  [ $updated -eq 1 ] || apt-get update -q
  apt-get install -y -q "${need[@]}"
fi
