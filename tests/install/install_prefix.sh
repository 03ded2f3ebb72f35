#!/usr/bin/env bash
# Installs the build into a fresh prefix, the way a sysop installs from source.
#   install_prefix.sh BUILD_DIR PREFIX
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$1 prefix=$2
rm -rf "$prefix"
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
echo "installed into $prefix"
