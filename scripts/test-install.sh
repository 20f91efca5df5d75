#!/usr/bin/env bash
# Installs the library the way a Debian machine gets it and builds programs against it:
# cmake --install into a staging folder, cpack's .deb packages installed with dpkg, a small program
# built with pkg-config and with find_package and run against the simulated scanner, then removed.
# Needs root (dpkg). Prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
build=build/install-check
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DN40_BUILD_TESTS=OFF -DN40_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# 1. The installed tree.
DESTDIR="$work/stage" cmake --install "$build" >/dev/null
libdir=$(cd "$work/stage/usr" && find lib -name libNorvex40.so.0 | head -n 1)
for f in usr/include/norvex40.h "usr/$libdir" usr/lib/udev/rules.d/60-norvex40.rules \
         usr/bin/norvex40-scan usr/bin/norvex40-idcard usr/share/man/man1/norvex40-scan.1; do
  test -e "$work/stage/$f" || { echo "missing after install: $f"; exit 1; }
done
objdump -p "$work/stage/usr/$libdir" | grep -q 'SONAME *libNorvex40.so.0' || { echo "no SONAME"; exit 1; }

# 2. The packages.
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
printf '%s\n' "${debs[@]}"
if command -v lintian >/dev/null; then
  # Shown, not enforced: a locally built package has no changelog or copyright file of Debian's.
  lintian --no-tag-display-limit "${debs[@]}" || true
fi
dpkg -i "${debs[@]}"
pkg-config --cflags --libs norvex40

# 3. A program against the installed packages, built both ways, run with the simulated scanner.
cc -o "$work/consumer-pc" tests/install/consumer/consumer.c $(pkg-config --cflags --libs norvex40)
cmake -S tests/install/consumer -B "$work/consumer-cmake" -G Ninja >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
NORVEX40_SIM=rx410@0 NORVEX40_APPDATA="$work" "$work/consumer-pc"
NORVEX40_SIM=rx410@0 NORVEX40_APPDATA="$work" "$work/consumer-cmake/consumer"
NORVEX40_SIM='rx410@0;sheets=chart' norvex40-scan --model RX410U --mode Gray -x 50 -y 20 -o "$work/strip.png"
test -s "$work/strip.png"
# The installed reader tool finds its own simulated SDK.
norvex40-idcard --read "$work/card" --simulate >/dev/null
test -s "$work/card/card_text.dat"

# 4. Removal leaves nothing behind.
dpkg -r norvex40-tools libnorvex40-dev libnorvex40-0
for f in /usr/include/norvex40.h /usr/lib/udev/rules.d/60-norvex40.rules /usr/bin/norvex40-scan; do
  test ! -e "$f" || { echo "left behind: $f"; exit 1; }
done
test -z "$(find /usr/lib -name 'libNorvex40.so*')" || { echo "library left behind"; exit 1; }
echo "install check passed in $(( $(date +%s) - start )) s"
