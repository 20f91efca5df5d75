#!/usr/bin/env bash
# Installs the library the ways it is installed and builds programs against it: into a private
# prefix that is then moved (pkg-config, the CMake package and the tools work from where it lies),
# into a staging folder as a packager does, and as cpack's .deb packages (lintian without an error
# or a warning) installed with dpkg, each time with a small program built with pkg-config and with
# find_package and run against the simulated scanner; the server and the SANE backend (run by
# scanimage) are used too; then the packages are removed.
# Needs root (dpkg). Prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
build=build/install-check
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test-install: $*" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DN40_BUILD_TESTS=OFF -DN40_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
arch_libdir=$(cd "$build" && sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' CMakeCache.txt)

# Builds tests/install/consumer both ways against what pkg-config and CMake find, and runs both
# (LD_LIBRARY_PATH: the library folder, for a library outside the linker's paths; empty for /usr).
consumers() {  # name, library folder or ""
  local out=$work/consumer-$1
  mkdir -p "$out"
  # shellcheck disable=SC2046
  cc -o "$out/pc" tests/install/consumer/consumer.c $(pkg-config --cflags --libs norvex40)
  cmake -S tests/install/consumer -B "$out/cmake" -G Ninja >/dev/null
  cmake --build "$out/cmake" >/dev/null
  for program in "$out/pc" "$out/cmake/consumer"; do
    LD_LIBRARY_PATH=$2 NORVEX40_SIM=rx410@0 NORVEX40_APPDATA="$work/data" "$program" >/dev/null ||
      fail "$program ($1) failed"
  done
}
# The installed tools, as a user runs them: a scan and the reader with its own simulated SDK.
tools() {  # bin folder, name
  NORVEX40_SIM='rx410@0;sheets=chart' NORVEX40_APPDATA="$work/data" "$1/norvex40-scan" --model RX410U \
    --mode Gray -x 50 -y 20 -o "$work/strip-$2.png" 2>/dev/null || fail "norvex40-scan ($2) failed"
  test -s "$work/strip-$2.png" || fail "norvex40-scan ($2) wrote no image"
  "$1/norvex40-idcard" --read "$work/card-$2" --simulate >/dev/null || fail "norvex40-idcard ($2) failed"
  test -s "$work/card-$2/card_text.dat" || fail "norvex40-idcard ($2) read no card"
}

# 1. A private prefix, then moved: everything found relative to where it lies now.
cmake --install "$build" --prefix "$work/private" >/dev/null
mv "$work/private" "$work/moved"
prefix=$work/moved
export PKG_CONFIG_PATH=$prefix/$arch_libdir/pkgconfig CMAKE_PREFIX_PATH=$prefix
flags=$(pkg-config --cflags --libs norvex40)
[ "$(realpath "$(pkg-config --variable=includedir norvex40)")" = "$prefix/include" ] &&
  [ "$(realpath "$(pkg-config --variable=libdir norvex40)")" = "$prefix/$arch_libdir" ] ||
  fail "pkg-config names folders outside the prefix: $flags"
readelf -d "$prefix/bin/norvex40-scan" | grep -q "RUNPATH.*\[\$ORIGIN/../$arch_libdir\]" || fail "the tool's run path"
consumers private "$prefix/$arch_libdir"
tools "$prefix/bin" private
test ! -e "$prefix/lib/debug" || fail "debug symbols in a plain installation"
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH

# 2. A staging folder, as a packager installs: the system's paths, no run path.
DESTDIR="$work/stage" cmake --install "$build" >/dev/null
for f in usr/include/norvex40.h "usr/$arch_libdir/libNorvex40.so.0" usr/lib/udev/rules.d/60-norvex40.rules \
         usr/bin/norvex40-scan usr/bin/norvex40-idcard usr/share/man/man1/norvex40-scan.1.gz \
         usr/share/man/man1/norvex40-idcard.1.gz usr/share/man/man3/norvex40.3.gz \
         usr/share/doc/libnorvex40-0/copyright usr/share/doc/libnorvex40-0/README.md.gz \
         usr/share/doc/norvex40-tools/changelog.gz \
         usr/sbin/norvex40-escl usr/share/man/man8/norvex40-escl.8.gz usr/lib/systemd/system/norvex40-escl.service \
         usr/lib/sysusers.d/norvex40-escl.conf usr/lib/udev/rules.d/61-norvex40-escl.rules \
         "usr/$arch_libdir/sane/libsane-norvex40.so.1" etc/sane.d/dll.d/norvex40 \
         usr/share/doc/libsane-norvex40/copyright; do
  test -e "$work/stage/$f" || fail "missing after install: $f"
done
objdump -p "$work/stage/usr/$arch_libdir/libNorvex40.so.0" | grep -q 'SONAME *libNorvex40.so.0' || fail "no SONAME"
grep -qx 'prefix=/usr' "$work/stage/usr/$arch_libdir/pkgconfig/norvex40.pc" || fail "norvex40.pc of /usr"
! readelf -d "$work/stage/usr/bin/norvex40-scan" | grep -q 'RPATH\|RUNPATH' || fail "a run path below /usr"

# 3. The packages.
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/*.deb)
printf '%s\n' "${debs[@]}"
lintian --fail-on error,warning --display-info "${debs[@]}" || fail "lintian reports errors or warnings"
dpkg -i "${debs[@]}"
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
pkg-config --cflags --libs norvex40
dpkg-query -W -f='${Depends}\n' norvex40-tools | grep -q 'libnorvex40-0 (>= ' || fail "the tools' dependency on the library"
consumers packaged ""
# A package of a program built against the library gets its dependency from dpkg-shlibdeps.
mkdir -p "$work/shlibdeps/debian" && touch "$work/shlibdeps/debian/control"
depends=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O -e "$work/consumer-packaged/pc" 2>&1) || true
grep -q 'libnorvex40-0 (>= ' <<<"$depends" || fail "dpkg-shlibdeps gives a program built against the library no dependency on it: $depends"
(cd / && tools /usr/bin packaged)
# The stripped library's debug symbols, found by its build ID.
id=$(readelf -n "/usr/$arch_libdir/libNorvex40.so.0" | sed -n 's/.*Build ID: //p')
test -s "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" || fail "no debug symbols for build ID $id"

# The network scanner server: its account, its unit as systemd reads it, and the installed server
# answering a job on a free loopback port.
getent passwd norvex40-escl >/dev/null || fail "norvex40-escl: no account"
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
sane=/usr/$arch_libdir/sane/libsane-norvex40.so.1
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
dpkg -P "${packages[@]}"  # purged: the SANE backend's file in /etc/sane.d is a conffile
for f in /usr/include/norvex40.h /usr/lib/udev/rules.d/60-norvex40.rules /usr/bin/norvex40-scan /usr/sbin/norvex40-escl \
         /usr/lib/systemd/system/norvex40-escl.service /usr/lib/udev/rules.d/61-norvex40-escl.rules \
         /usr/share/doc/libnorvex40-0 "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" "$sane" \
         /etc/sane.d/dll.d/norvex40; do
  test ! -e "$f" || fail "left behind: $f"
done
test -z "$(find /usr/lib -name 'libNorvex40.so*')" || fail "library left behind"
echo "install check passed in $(( $(date +%s) - start )) s"
