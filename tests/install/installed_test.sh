#!/usr/bin/env bash
# The installed programs, as a sysop finds them under PREFIX: every program in bin, its manual
# page found by man, the README and the examples in the doc folder; then a cull of a sample tree
# made by the installed mkbbs, through the installed doscmd and arcbuild.
#   installed_test.sh PREFIX
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need zip unzip
prefix=$1 bin=$1/bin doc=$1/share/doc/culler

for program in culler culler144 doscmd arcbuild mkbbs; do
  [ -x "$bin/$program" ] || fail "$bin/$program is not installed"
  "$bin/$program" --version | grep -q "^$program (Culler) " || fail "$program --version"
  [ -f "$prefix/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
for file in README.md examples/culler.cron examples/culler-nightly.service \
  examples/culler-nightly.timer; do
  [ -f "$doc/$file" ] || fail "$doc/$file is not installed"
done

if command -v man >/dev/null; then
  for program in culler culler144 doscmd arcbuild mkbbs; do
    found=$(MANPATH=$prefix/share/man man -w "$program") || fail "man does not find $program(1)"
    [ "$found" = "$prefix/share/man/man1/$program.1.gz" ] || fail "man finds $found for $program"
  done
  MANPATH=$prefix/share/man MANWIDTH=80 man culler 2>&1 | grep -q 'CULLER.BUP' ||
    fail "man culler does not show the page"
else
  echo "note: man is not installed; the manual pages were not looked up through it"
fi

work=$(scratch)
trap 'rm -rf "$work"' EXIT
make_tree "$bin" "$work"
before_listed=$(listed "$bin" "$work")
before_files=$(files_on_disk "$work")
status=0
(cd "$work/BBS" && TZ=UTC "$bin/culler" /Q /CZIP </dev/null >/dev/null) || status=$?
check_cull "$bin" "$work" "$status" "$before_listed" "$before_files"
[ -s "$work/BBS/CLFILES.DAT" ] || fail "the installed arcbuild wrote no archiver table"
echo "installed programs under $prefix: all there, and they culled a sample tree"
