#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they are missing. As root it
# installs them itself (a minimal machine has no sudo); as another user it asks sudo when there is one.
set -euo pipefail
need=()
for pkg in build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
           libpng-dev libusb-1.0-0-dev libdeflate-dev libjpeg-dev libtiff-dev libhpdf-dev \
           pngcheck libtiff-tools poppler-utils libjpeg-turbo-progs clang libclang-rt-14-dev llvm; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "install-deps: missing packages (${need[*]}); run this script as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
