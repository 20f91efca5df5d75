#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they are missing: the Linux
# build and its tests, the fuzzing compiler, then the Windows cross compilers and Wine (64-bit, and
# 32-bit through the i386 architecture). As root it installs them itself (a minimal machine has no
# sudo); as another user it asks sudo when there is one.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
need=()
for pkg in build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
           libpng-dev libusb-1.0-0-dev libdeflate-dev libjpeg-dev libtiff-dev libhpdf-dev \
           pngcheck libtiff-tools poppler-utils libjpeg-turbo-progs clang libclang-rt-14-dev llvm \
           g++-mingw-w64-i686 g++-mingw-w64-x86-64 wine wine64 wine32:i386 \
           umockdev libumockdev-dev tshark lintian dpkg-dev file \
           libmicrohttpd-dev libpugixml-dev libavahi-client-dev python3 curl chromium chromium-driver; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
i386=0
dpkg --print-foreign-architectures | grep -qx i386 || i386=1
if [ ${#need[@]} -eq 0 ] && [ $i386 -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: missing packages (${need[*]}); run this script as root to install them" >&2
  exit 1
fi
# The 32-bit Wine comes from the i386 architecture; adding it needs a fresh package list.
[ $i386 -eq 0 ] || "${as_root[@]}" dpkg --add-architecture i386
"${as_root[@]}" apt-get update -q
if [ ${#need[@]} -gt 0 ]; then
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
