#!/usr/bin/env bash
# Installs the library the way a Debian machine gets it and builds programs against it:
# cmake --install into a staging folder, cpack's .deb packages installed with dpkg, a small program
# built with pkg-config and with find_package and run against the simulated scanner, the SANE
# backend run by scanimage, then removed.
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
         usr/bin/norvex40-scan usr/bin/norvex40-idcard usr/share/man/man1/norvex40-scan.1 \
         usr/sbin/norvex40-escl usr/share/man/man8/norvex40-escl.8 usr/lib/systemd/system/norvex40-escl.service \
         usr/lib/sysusers.d/norvex40-escl.conf usr/lib/udev/rules.d/61-norvex40-escl.rules \
         "usr/$(dirname "$libdir")/sane/libsane-norvex40.so.1" etc/sane.d/dll.d/norvex40; do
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

# The network scanner server: its account, its unit as systemd reads it, and the installed server
# answering a job on a free loopback port.
getent passwd norvex40-escl >/dev/null || { echo "norvex40-escl: no account"; exit 1; }
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify /usr/lib/systemd/system/norvex40-escl.service 2>&1 | grep -v -e "^$" -e "Failed to connect" || true
fi
NORVEX40_APPDATA="$work/escl" norvex40-escl --simulate --listen 127.0.0.1:0 >"$work/escl.out" 2>"$work/escl.err" &
escl=$!
for _ in $(seq 50); do grep -q http "$work/escl.out" && break; sleep 0.1; done
base=$(sed -n 's|.*\(http://127.0.0.1:[0-9]*\)/.*|\1|p' "$work/escl.out")
curl -sf "$base/eSCL/ScannerCapabilities" | grep -q '<pwg:MakeAndModel>Vantro RX410U</pwg:MakeAndModel>'
job=$(curl -sf -D - -o /dev/null -X POST --data-binary \
  '<scan:ScanSettings xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><scan:XResolution>75</scan:XResolution><scan:YResolution>75</scan:YResolution><pwg:DocumentFormat>image/png</pwg:DocumentFormat></scan:ScanSettings>' \
  "$base/eSCL/ScanJobs" | tr -d '\r' | sed -n 's/^Location: //Ip')
curl -sf -o "$work/escl-page.png" "$job/NextDocument"
pngcheck -q "$work/escl-page.png"
kill "$escl"
wait "$escl"

# The installed SANE backend answers the real scanimage (scripts/fetch-frontends.sh build/frontends)
# through a libsane.so.1 that depends on it, as SANE's dispatcher would load it.
sane=$(dirname "/usr/$libdir")/sane/libsane-norvex40.so.1
grep -qx norvex40 /etc/sane.d/dll.d/norvex40
if [ -x build/frontends/scanimage ]; then
  mkdir "$work/sane"
  cc -shared -fPIC -o "$work/sane/libsane.so.1" -Wl,-soname,libsane.so.1 tests/sane/shim.c -Wl,--no-as-needed "$sane"
  ln -s "$sane" "$work/sane/libsane-norvex40.so.1"
  NORVEX40_SIM='rx410@0' NORVEX40_APPDATA="$work" N40_SANE_LIBDIR="$work/sane" tests/sane/run-scanimage.sh -L |
    grep -qx "device \`norvex40:sim:0' is a Vantro RX410U sheetfed scanner"
  NORVEX40_SIM='rx410@0;sheets=chart' NORVEX40_APPDATA="$work" N40_SANE_LIBDIR="$work/sane" \
    tests/sane/run-scanimage.sh --mode Gray -x 50 -y 20 --format=pnm >"$work/strip.pnm"
  test "$(head -c 2 "$work/strip.pnm")" = P5
else
  echo "install check: no build/frontends/scanimage (scripts/fetch-frontends.sh build/frontends): the SANE backend is not run"
fi

# 4. Removal leaves nothing behind.
dpkg -P libsane-norvex40  # purged: its file in /etc/sane.d is a conffile
dpkg -r norvex40-escl norvex40-tools libnorvex40-dev libnorvex40-0
for f in /usr/include/norvex40.h /usr/lib/udev/rules.d/60-norvex40.rules /usr/bin/norvex40-scan /usr/sbin/norvex40-escl \
         /usr/lib/systemd/system/norvex40-escl.service /usr/lib/udev/rules.d/61-norvex40-escl.rules "$sane" \
         /etc/sane.d/dll.d/norvex40; do
  test ! -e "$f" || { echo "left behind: $f"; exit 1; }
done
test -z "$(find /usr/lib -name 'libNorvex40.so*')" || { echo "library left behind"; exit 1; }
echo "install check passed in $(( $(date +%s) - start )) s"
