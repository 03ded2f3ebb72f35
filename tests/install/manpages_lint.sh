#!/usr/bin/env bash
# The manual pages render without a warning: groff with every warning on, and mandoc's lint.
#   manpages_lint.sh PAGE.1...
set -euo pipefail
. "$(dirname "$0")/lib.sh"
checked=0
if command -v groff >/dev/null; then
  for page in "$@"; do
    warnings=$(groff -man -ww -z -t "$page" 2>&1)
    [ -z "$warnings" ] || fail "groff on $page: $warnings"
  done
  checked=1
fi
if command -v mandoc >/dev/null; then
  for page in "$@"; do
    warnings=$(mandoc -T lint -W warning "$page" 2>&1) || true
    [ -z "$warnings" ] || fail "mandoc on $page: $warnings"
  done
  checked=1
fi
[ "$checked" -eq 1 ] || skip "neither groff nor mandoc is installed (scripts/setup installs them)"
echo "manual pages: no warnings from$(command -v groff >/dev/null && echo ' groff')$(command -v mandoc >/dev/null && echo ' mandoc')"
