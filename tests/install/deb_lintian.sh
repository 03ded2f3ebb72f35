#!/usr/bin/env bash
# lintian, Debian's package checker, finds no error in the package.
#   deb_lintian.sh OUT_DIR
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need lintian
[ -d "$1" ] || skip "no package was made (see package.build)"
deb=$(ls "$1"/culler_*.deb) || fail "no package in $1"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
echo "lintian: no errors in $deb"
