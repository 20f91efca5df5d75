#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when they are missing.
set -euo pipefail
need=()
for pkg in build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
           libpng-dev libusb-1.0-0-dev \
           umockdev libumockdev-dev tshark lintian dpkg-dev file; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${need[@]}"
fi
