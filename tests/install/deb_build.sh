#!/usr/bin/env bash
# Makes the Debian package from the build, as `cpack -G DEB` does for a release.
#   deb_build.sh BUILD_DIR OUT_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$1 out=$2
rm -rf "$out"  # never a package of an earlier build
need "${CPACK:-cpack}" dpkg-deb dpkg-shlibdeps file
mkdir -p "$out"
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$out/cpack.log")"
ls "$out"/culler_*.deb
