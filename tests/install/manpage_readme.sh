#!/usr/bin/env bash
# culler(1) and the README describe the same switches and the same exit codes.
#   manpage_readme.sh README.md culler.1
set -euo pipefail
. "$(dirname "$0")/lib.sh"
readme=$1 page=$2

# A section of the README from its heading to the next, and one of the page likewise.
readme_section() { awk -v h="## $1" '$0 == h { on = 1; next } /^## / { on = 0 } on' "$readme"; }
page_section() { awk -v h=".SH $1" '$0 == h { on = 1; next } /^\.SH / { on = 0 } on' "$page"; }

# same WHAT README_LIST PAGE_LIST: fails naming what only one of the two describes.
same() {
  local only_readme only_page
  [ -n "$2" ] || fail "no $1 found in $readme"
  only_readme=$(comm -23 <(sort <<<"$2") <(sort <<<"$3") | tr '\n' ' ')
  only_page=$(comm -13 <(sort <<<"$2") <(sort <<<"$3") | tr '\n' ' ')
  [ -z "$only_readme" ] || fail "$1 in the README but not in man/culler.1.in: $only_readme"
  [ -z "$only_page" ] || fail "$1 in man/culler.1.in but not in the README: $only_page"
}

readme_codes=$(readme_section 'Exit codes' | sed -n 's/^| \([0-9]\+\) |.*/\1/p')
# A code is the tag of a .TP paragraph: ".TP" then ".B 31".
page_codes=$(page_section 'EXIT STATUS' |
  awk 'tagged && /^\.B [0-9]+$/ { print $2 } { tagged = /^\.TP/ }')
same "exit codes" "$readme_codes" "$page_codes"

# Every DOS switch by its character: "| `/A{file}` |" and "| `/B`, `/S` |" in the README,
# ".BI /A [file]" and ".BR /B \", \" /S" on the page.
# shellcheck disable=SC2016 # the backquotes are the README's own
readme_switches=$(readme_section 'Switches' | grep '^| `/' | cut -d'|' -f2 |
  grep -o '`/[^`{]' | cut -c3 | sort -u | sed 's|^|/|')
page_switches=$(page_section 'OPTIONS' | grep -E '^\.B[IR]? /' |
  grep -oE '(^\.B[IR]? |" )/[^ "]' | grep -oE '/.$' | sort -u)
same "switches" "$readme_switches" "$page_switches"
echo "culler(1) and the README: the same $(wc -w <<<"$readme_codes") exit codes and" \
  "$(wc -w <<<"$readme_switches") switches"
