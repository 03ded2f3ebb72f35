#!/usr/bin/env bash
# Every switch and every exit code the README describes is described in culler(1) too.
#   manpage_readme.sh README.md culler.1
set -euo pipefail
. "$(dirname "$0")/lib.sh"
readme=$1 page=$2

# A section of the README from its heading to the next, and one of the page likewise.
readme_section() { awk -v h="## $1" '$0 == h { on = 1; next } /^## / { on = 0 } on' "$readme"; }
page_section() { awk -v h=".SH $1" '$0 == h { on = 1; next } /^\.SH / { on = 0 } on' "$page"; }

readme_codes=$(readme_section 'Exit codes' | sed -n 's/^| \([0-9]\+\) |.*/\1/p' | sort -n)
page_codes=$(page_section 'EXIT STATUS' | sed -n 's/^\.B \([0-9]\+\)$/\1/p' | sort -n)
[ -n "$readme_codes" ] || fail "no exit codes found in $readme"
missing_codes=$(comm -23 <(sort <<<"$readme_codes") <(sort <<<"$page_codes"))
[ -z "$missing_codes" ] ||
  fail "exit codes in the README but not in man/culler.1.in: $(tr '\n' ' ' <<<"$missing_codes")"

# Every DOS switch by its character: "| `/A{file}` |" and "| `/B`, `/S` |" in the README,
# ".BI /A [file]" and ".BR /B \", \" /S" on the page.
# shellcheck disable=SC2016 # the backquotes are the README's own
readme_switches=$(readme_section 'Switches' | grep '^| `/' | cut -d'|' -f2 |
  grep -o '`/[^`{]' | cut -c3 | sort -u)
page_switches=$(page_section 'OPTIONS' | grep -E '^\.B[IR]? /' | grep -oE '(^\.B[IR]? |" )/[^ "]' |
  grep -oE '/.$' | cut -c2 | sort -u)
[ -n "$readme_switches" ] || fail "no switches found in $readme"
missing_switches=$(comm -23 <(echo "$readme_switches") <(echo "$page_switches"))
[ -z "$missing_switches" ] ||
  fail "switches in the README but not in man/culler.1.in: $(sed 's|^|/|' <<<"$missing_switches" | tr '\n' ' ')"
echo "culler(1) describes the README's $(wc -w <<<"$readme_codes") exit codes and" \
  "$(wc -w <<<"$readme_switches") switches"
