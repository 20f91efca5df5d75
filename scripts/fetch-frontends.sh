#!/usr/bin/env bash
# Fetches the real SANE frontend and the eSCL client that the front-door tests drive, each taken alone
# from its Debian package: the package is downloaded (never installed), unpacked into a scratch
# folder, and only the one binary is kept; everything else that came out of it is deleted. No
# scanner backend is installed or kept.
#   scripts/fetch-frontends.sh DEST     puts DEST/scanimage and DEST/libsane-airscan.so.1 there
# Needs the machine's package lists (install-deps.sh updates them). Exits 0 when both are there.
set -euo pipefail
dest=${1:?usage: fetch-frontends.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)

take() {  # package, path inside it, name to keep it under
  local pkg=$1 inside=$2 keep=$3
  [ -x "$dest/$keep" ] || [ -f "$dest/$keep" ] && return 0
  local scratch
  scratch=$(mktemp -d)
  # (As root apt warns that it downloads unsandboxed into a folder its own user cannot enter.)
  (cd "$scratch" && { apt-get download -q "$pkg" 2>&1 >/dev/null | { grep -v "unsandboxed as root" >&2 || true; }; } &&
     dpkg-deb -x ./*.deb unpacked)
  if [ ! -f "$scratch/unpacked/$inside" ]; then
    echo "fetch-frontends: $pkg holds no $inside" >&2
    rm -rf "$scratch"
    return 1
  fi
  cp "$scratch/unpacked/$inside" "$dest/$keep"
  rm -rf "$scratch"
}

take sane-utils usr/bin/scanimage scanimage
take sane-airscan "usr/lib/$triplet/sane/libsane-airscan.so.1" libsane-airscan.so.1
