#!/usr/bin/env bash
# Runs the real scanimage against the backend of a build, as a SANE frontend would drive it on a
# machine that has this backend alone: scanimage loads the test's libsane.so.1 (tests/sane/shim.c),
# which depends on the built libsane-norvex40.so.1, so every call goes straight to the backend.
#
#   run-scanimage.sh [SCANIMAGE ARGUMENTS...]         any scanimage run (-L, -A, -d DEVICE ...)
#   run-scanimage.sh --pages DIR [SCANIMAGE ARGUMENTS...]
#       scans every sheet in the feeder into DIR/page1.pnm, page2.pnm, ... (a two-sided sheet gives
#       two pages, front then back) and prints the pages' names, one a line
#
# The scanner is whatever the library finds: set NORVEX40_SIM (and NORVEX40_APPDATA) for the
# simulated one, as for any front end. Settings of this script:
#   N40_SANE_LIBDIR   the folder with libsane.so.1 and libsane-norvex40.so.1
#                     (default: build/release/tests/sane/lib of this checkout)
#   N40_SCANIMAGE     the scanimage binary (default: build/frontends/scanimage, where
#                     scripts/fetch-frontends.sh build/frontends puts it)
#   N40_SANE_PRELOAD  libraries to preload (a sanitizer build's runtime: scanimage itself is not built
#                     with it)
# Exit status: scanimage's; 77 when scanimage or the backend is not there.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
libdir=${N40_SANE_LIBDIR:-$root/build/release/tests/sane/lib}
scanimage=${N40_SCANIMAGE:-$root/build/frontends/scanimage}
if [ ! -x "$scanimage" ]; then
  echo "run-scanimage: no scanimage at $scanimage (scripts/fetch-frontends.sh build/frontends fetches it)" >&2
  exit 77
fi
if [ ! -e "$libdir/libsane.so.1" ] || [ ! -e "$libdir/libsane-norvex40.so.1" ]; then
  echo "run-scanimage: no libsane.so.1 and libsane-norvex40.so.1 in $libdir (build the tests first)" >&2
  exit 77
fi
export LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
if [ -n "${N40_SANE_PRELOAD:-}" ]; then
  export LD_PRELOAD="$N40_SANE_PRELOAD${LD_PRELOAD:+:$LD_PRELOAD}"
fi

if [ "${1:-}" != "--pages" ]; then
  exec "$scanimage" "$@"
fi
dir=${2:?run-scanimage: --pages needs a folder}
shift 2
mkdir -p "$dir"
"$scanimage" --format=pnm --batch="$dir/page%d.pnm" "$@"
status=$?
n=1
while [ -e "$dir/page$n.pnm" ]; do
  echo "$dir/page$n.pnm"
  n=$((n + 1))
done
exit $status
