# shellcheck shell=bash
# Shared by the install, package and scheduling tests: how a test says it passed, failed or was
# skipped, and a sample BBS tree culled by installed programs.

# CTest reads this status as "skipped" (SKIP_RETURN_CODE); the reason is always printed.
readonly SKIPPED=77

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit "$SKIPPED"; }
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/setup installs it)"
  done
}

scratch() { mktemp -d "${TMPDIR:-/tmp}/culler-test-XXXXXX"; }

# make_tree BIN ROOT: a sample BBS under ROOT from BIN/mkbbs, whose environment lines must point
# COMSPEC at BIN/doscmd; they are exported here.
make_tree() {
  local bin=$1 root=$2 lines
  lines=$("$bin/mkbbs" "$root" --dirs 3 --files 12) || fail "mkbbs could not write the tree"
  eval "$lines"
  [ "$COMSPEC" = "$bin/doscmd" ] || fail "mkbbs points COMSPEC at $COMSPEC, not $bin/doscmd"
  [ "$DOS_DRIVE_C" = "$root" ] || fail "mkbbs maps C: to $DOS_DRIVE_C, not $root"
  ln -s "$bin/arcbuild" "$root/BBS/ARCBUILD.EXE"
}

# The listing counts and the listed files on disk, to compare before and after a run.
listed() {
  local bin=$1 root=$2 dir
  for dir in "$root"/BBS/DATA/*.DIR; do "$bin/mkbbs" --list "$dir" | head -n 1; done
}
files_on_disk() { find "$1/BBS/FILES" -type f | wc -l; }

# check_cull BIN ROOT STATUS BEFORE_LISTED BEFORE_FILES: a run that ended with STATUS culled the
# tree: exit 0, a complete log, a backup archive, fewer entries listed and as many fewer files.
check_cull() {
  local bin=$1 root=$2 status=$3 before_listed=$4 before_files=$5 main=$2/BBS
  [ "$status" -eq 0 ] || fail "culler ended with $status: $(tr -d '\r' <"$main/CULLER.LOG")"
  grep -q 'Reason: Normal exit -- no error\.' "$main/CULLER.LOG" || fail "no normal end in the log"
  find "$main" -maxdepth 1 -iname 'CLR-BU.ZIP' | grep -q . || fail "no backup archive"
  [ ! -e "$main/CULLER.BUP" ] || fail "the crash marker stayed"
  local after_listed after_files kept removed
  after_listed=$(listed "$bin" "$root")
  after_files=$(files_on_disk "$root")
  [ "$after_listed" != "$before_listed" ] || fail "the listings did not change"
  kept=$(awk '{ n += $3 } END { print n }' <<<"$after_listed")
  removed=$(( $(awk '{ n += $3 } END { print n }' <<<"$before_listed") - kept ))
  if [ "$removed" -le 0 ] || [ $((before_files - after_files)) -ne "$removed" ]; then
    fail "$removed entries went but $((before_files - after_files)) files"
  fi
  grep -q "Total number of files removed $removed " "$main/CULLER.LOG" ||
    fail "the log does not report $removed files removed"
}
