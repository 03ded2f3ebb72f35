#!/usr/bin/env bash
# The Debian package: named culler_<version>_<arch>.deb, depending on zip and unzip, suggesting
# arj and p7zip-full; unpacked into a scratch root (the machine's own packages stay as they
# are), its programs, pages and examples are where Debian puts them and cull a sample tree, and
# its copyright file names the licence of every file.
#   deb_test.sh OUT_DIR VERSION
set -euo pipefail
here=$(dirname "$0")
. "$here/lib.sh"
need dpkg-deb dpkg
out=$1 version=$2
arch=$(dpkg --print-architecture)
deb=$out/culler_${version}_${arch}.deb
# A package that could not be made is package.build's failure, or its skip.
[ -d "$out" ] || skip "no package was made (see package.build)"
[ -f "$deb" ] || fail "no $deb (made: $(ls "$out"))"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = culler ] || fail "package $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version)"
depends=$(field Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for package in zip unzip libc6 libstdc++6; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package: $depends"
done
[ "$(field Suggests)" = "arj, p7zip-full" ] || fail "Suggests: $(field Suggests)"
if dpkg-deb --contents "$deb" | awk '{ print $2 }' | grep -qv '^root/root$'; then
  fail "files not owned by root"
fi

root=$(scratch)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"
"$here/installed_test.sh" "$root/usr"
copyright=$root/usr/share/doc/culler/copyright
[ -f "$copyright" ] || fail "no copyright file"
# Debian's machine-readable form, every file under the Apache License 2.0 as Debian keeps it.
[ "$(head -n 1 "$copyright")" = \
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in Debian's machine-readable form"
[ "$(grep '^License:' "$copyright" | sort -u)" = "License: Apache-2.0" ] ||
  fail "the copyright file names another licence: $(grep '^License:' "$copyright")"
grep -qF /usr/share/common-licenses/Apache-2.0 "$copyright" || fail "no pointer to the licence text"
[ -f "$root/usr/share/doc/culler/changelog.gz" ] || fail "no changelog"
echo "$deb: fields and contents as Debian expects"
