#!/usr/bin/env bash
# End to end under wine: the Windows programs (culler.exe, doscmd.exe as COMSPEC, arcbuild.exe,
# and Info-ZIP's zip.exe and unzip.exe beside them, as in the zip) on a tree from mkbbs, beside
# the Linux programs on a copy of the same tree; listings, data files and the files left in the
# file areas must be the same byte for byte, and so must the exit codes. The stand-in unzip.exe
# (STANDIN_DIR) holds one run at its backup's check, to kill it there.
#   e2e_wine.sh WINDOWS_BUILD LINUX_BUILD STANDIN_DIR
# Fails, saying why, when the Linux build, wine, Info-ZIP or tmux is missing.
set -euo pipefail
win_build=$1 linux_build=$2 standin=$3
missing() {
  echo "cannot compare: $*"
  exit 1
}
for tool in culler mkbbs arcbuild doscmd; do
  [ -x "$linux_build/$tool" ] || missing "no Linux $tool in '$linux_build' (CULLER_LINUX_BUILD)"
done
for tool in zip unzip; do
  [ -f "$win_build/$tool.exe" ] ||
    missing "no $tool.exe beside culler.exe in $win_build (CULLER_INFOZIP_DIR, scripts/infozip-win)"
  command -v $tool >/dev/null || missing "no $tool on this host"
done
wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || missing "wine is not installed"
command -v tmux >/dev/null || missing "tmux is not installed"
export WINEDEBUG=-all

work=$(mktemp -d)
[ -z "${KEEP:-}" ] || echo "kept: $work"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The Linux side finds only zip and unzip, as the Windows side does.
mkdir "$work/linuxbin"
ln -s "$(command -v zip)" "$work/linuxbin/zip"
ln -s "$(command -v unzip)" "$work/linuxbin/unzip"

winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# Writes run.bat, which runs culler.exe in the BBS main directory of tree $1 with the switches
# after it and sets what wine would otherwise take from its registry (COMSPEC, PATH).
write_batch() {
  local tree=$1
  shift
  {
    printf '@echo off\r\n'
    printf 'set COMSPEC=%s\r\n' "$(winpath "$win_build/doscmd.exe")"
    printf 'set PATH=%s;%%PATH%%\r\n' "$(winpath "$standin")"
    printf 'set DOS_DRIVE_C=%s\r\n' "$(winpath "$tree")"
    printf 'set TZ=UTC\r\n'
    printf 'cd /d %s\r\n' "$(winpath "$tree/BBS")"
    printf '%s %s\r\n' "$(winpath "${culler_exe:-$win_build/culler.exe}")" "$*"
    printf 'exit /b %%ERRORLEVEL%%\r\n'
  } >"$work/run.bat"
}

# Runs culler.exe through run.bat (see write_batch); prints the exit status.
run_windows() {
  write_batch "$@"
  local tree=$1
  local status=0
  timeout 300 "$wine" cmd.exe /c "$(winpath "$work/run.bat")" </dev/null >"$tree.out" 2>&1 ||
    status=$?
  echo "$status"
}

run_linux() {
  local tree=$1
  shift
  local status=0
  (cd "$tree/BBS" && DOS_DRIVE_C="$tree" COMSPEC="$linux_build/doscmd" TZ=UTC \
    PATH="$work/linuxbin:/usr/bin:/bin" timeout 300 "$linux_build/culler" "$@" \
    </dev/null >"$tree.out" 2>&1) || status=$?
  echo "$status"
}

# A tree with old and new files, an archiver table for each side, the same on both.
make_pair() {
  local name=$1
  "$linux_build/mkbbs" "$work/$name.src" --dirs 3 --files 15 --now 1700000000 \
    --disk-case mixed >/dev/null
  cp -a "$work/$name.src" "$work/$name.linux"
  cp -a "$work/$name.src" "$work/$name.windows"
  (cd "$work/$name.linux/BBS" && PATH="$work/linuxbin" "$linux_build/arcbuild" >/dev/null)
  (cd "$work/$name.windows/BBS" &&
    WINEPATH="$(winpath "$standin")" "$wine" "$win_build/arcbuild.exe" >/dev/null)
  cmp -s "$work/$name.linux/BBS/CLFILES.DAT" "$work/$name.windows/BBS/CLFILES.DAT" ||
    fail "$name: arcbuild.exe wrote another CLFILES.DAT than arcbuild"
}

# Every file of both trees but the log, the backup archive (its time stamps differ) and the
# program's own screen output, byte for byte; a listing after its header record, which holds the
# moment of the run.
compare_trees() {
  local name=$1
  local differences
  differences=$(diff -r -x CULLER.LOG -x 'CLR-BU.*' -x '*.out' -x '*.DIR' "$work/$name.linux" \
    "$work/$name.windows" 2>&1 || true)
  [ -z "$differences" ] || fail "$name: the trees differ: $differences"
  local listing
  for listing in "$work/$name.linux/BBS/DATA/"*.DIR; do
    local other=$work/$name.windows/BBS/DATA/${listing##*/}
    cmp -s <(tail -c +147 "$listing") <(tail -c +147 "$other") ||
      fail "$name: ${listing##*/} differs"
  done
}

same_status() {
  local name=$1 linux=$2 windows=$3
  [ "$linux" = "$windows" ] || fail "$name: exit $linux on Linux, $windows on Windows"
}

log_errors() { grep -c 'ERR' "$1/BBS/CULLER.LOG" || true; }

# The first start, then a run with the ZIP backup checked through doscmd.exe and unzip.exe.
make_pair run
same_status run "$(run_linux "$work/run.linux" /Q /D30 /N5)" \
  "$(run_windows "$work/run.windows" /Q /D30 /N5)"
compare_trees run
# The backup was made by the zip.exe beside culler.exe (it compresses: the stand-in only stores)
# and checked by its unzip.exe.
backup=$(find "$work/run.windows/BBS" -maxdepth 1 -iname CLR-BU.ZIP | head -1)
if [ -z "$backup" ]; then
  fail "run: no backup archive on Windows"
else
  grep -q 'Defl:' <<<"$(unzip -v "$backup")" ||
    fail "run: the backup was not made by Info-ZIP's zip.exe"
fi
grep -aq 'Verified .*byte for byte' "$work/run.windows/BBS/CULLER.LOG" ||
  fail "run: the log tells of no check of the backup"
[ "$(log_errors "$work/run.linux")" = "$(log_errors "$work/run.windows")" ] ||
  fail "run: the logs tell of different errors"

# The preview changes nothing and reports the same.
make_pair preview
same_status preview "$(run_linux "$work/preview.linux" /Q /P /D30 /N5)" \
  "$(run_windows "$work/preview.windows" /Q /P /D30 /N5)"
diff <(tr -d '\r' <"$work/preview.linux.out") <(tr -d '\r' <"$work/preview.windows.out") \
  >/dev/null || fail "preview: the reports differ"
compare_trees preview
diff -r -x CULLER.LOG -x CLFILES.DAT -x CULLER.RPT -x '*.out' "$work/preview.src" \
  "$work/preview.windows" \
  >/dev/null || fail "preview: the Windows preview changed the tree"

# /M moves the files that go, /X takes the missing ones off the listings.
make_pair move
mkdir "$work/move.linux/MOVED" "$work/move.windows/MOVED"
same_status move "$(run_linux "$work/move.linux" /Q /D30 /N5 '/MC:\MOVED')" \
  "$(run_windows "$work/move.windows" /Q /D30 /N5 '/MC:\MOVED')"
compare_trees move
make_pair missing
find "$work/missing.src/BBS/FILES" -type f | head -3 | while read -r file; do
  relative=${file#"$work/missing.src/"}
  rm -f "$work/missing.linux/$relative" "$work/missing.windows/$relative"
done
same_status missing "$(run_linux "$work/missing.linux" /Q /X)" \
  "$(run_windows "$work/missing.windows" /Q /X)"
compare_trees missing

# A read-only file that would go is refused on both hosts (wine shows a file without its write
# bit as read-only) and stays where it is.
make_pair readonly
find "$work/readonly.src/BBS/FILES" -type f | while read -r file; do
  relative=${file#"$work/readonly.src/"}
  chmod a-w "$work/readonly.linux/$relative" "$work/readonly.windows/$relative"
done
same_status readonly "$(run_linux "$work/readonly.linux" /Q /D30 /N5)" \
  "$(run_windows "$work/readonly.windows" /Q /D30 /N5)"
compare_trees readonly
diff -r -x CULLER.LOG -x CLFILES.DAT -x 'CLR-BU.*' -x '*.out' -x '*.DIR' -x '*.EXT' \
  "$work/readonly.src/BBS/FILES" "$work/readonly.windows/BBS/FILES" >/dev/null ||
  fail "readonly: a read-only file was removed on Windows"

# A file that would go while another program holds it open (a download, a scanner) stays, and so
# does its entry: the log says it is in use and the run ends 32. Once deleted, once moved (/M).
# The held file is the first that the same run removes on Linux.
held_open() {
  local name=$1
  shift
  make_pair "$name"
  mkdir "$work/$name.linux/MOVED" "$work/$name.windows/MOVED"
  run_linux "$work/$name.linux" /Q "$@" >/dev/null
  local gone="" file
  while read -r file; do
    [ -e "$work/$name.linux/$file" ] || { gone=$file; break; }
  done < <(cd "$work/$name.src" && find BBS/FILES -type f | sort)
  [ -n "$gone" ] || { fail "$name: the Linux run removed no file to hold"; return; }
  local flag=$work/$name.held
  "$wine" "$win_build/tests/holdopen.exe" "$(winpath "$work/$name.windows/$gone")" \
    "$(winpath "$flag")" &
  local holder=$!
  for _ in $(seq 600); do [ -f "$flag" ] && break; sleep 0.1; done
  [ -f "$flag" ] || fail "$name: holdopen.exe never held $gone"
  local status
  status=$(run_windows "$work/$name.windows" /Q "$@")
  rm -f "$flag"
  wait "$holder" || true
  local listed=${gone##*/}
  listed=${listed^^}
  [ "$status" = 32 ] || fail "$name: exit $status with $gone held open, not 32"
  [ -f "$work/$name.windows/$gone" ] || fail "$name: the held $gone is gone"
  grep -aqi "$listed (in use)" "$work/$name.windows/BBS/CULLER.LOG" ||
    fail "$name: the log does not say $listed is in use"
  grep -aqF "$listed" "$work/$name.windows/BBS/DATA/"*.DIR ||
    fail "$name: the entry of the held $listed was dropped"
}
held_open helddelete /D30 /N5
held_open heldmove /D30 /N5 '/MC:\MOVED'

# Ctrl-C typed in a console (tmux) while the run asks its y/N question ends the wait at once: the
# run stops on request (35), nothing changed.
# Ctrl-C reaches cmd.exe too, whose exit status then tells nothing: the log tells the run's.
make_pair prompt
write_batch "$work/prompt.windows"
console="tmux -L culler-e2e-$$"
$console new-session -d -x 80 -y 25 \
  "$wine cmd.exe /c '$(winpath "$work/run.bat")'; echo ended >'$work/prompt.ended'; sleep 60"
for _ in $(seq 300); do grep -q '(y/N)' <<<"$($console capture-pane -p)" && break; sleep 0.1; done
if grep -q '(y/N)' <<<"$($console capture-pane -p)"; then
  $console send-keys C-c
  for _ in $(seq 300); do [ -f "$work/prompt.ended" ] && break; sleep 0.1; done
  [ -f "$work/prompt.ended" ] || fail "prompt: the run still waits for a key after Ctrl-C"
  grep -aq 'Ctrl-C, an interrupt' "$work/prompt.windows/BBS/CULLER.LOG" ||
    fail "prompt: the log does not tell of the Ctrl-C"
  grep -aq 'Code: 35' "$work/prompt.windows/BBS/CULLER.LOG" ||
    fail "prompt: the run did not end as stopped on request (35)"
else
  fail "prompt: the question never showed: $($console capture-pane -p | tr -s '\n')"
fi
$console kill-server 2>/dev/null || true
for listing in "$work/prompt.src/BBS/DATA/"*.DIR; do
  cmp -s "$listing" "$work/prompt.windows/BBS/DATA/${listing##*/}" ||
    fail "prompt: ${listing##*/} changed after the stop at the question"
done

# A run killed while it checks its backup (held there by the stand-in unzip), then the next
# start finds what it left: the listings are the ones from before the run, byte for byte. The
# run's program
# is a copy under a name of this test's own, so that its process is found by its id and no other.
make_pair kill
hold="$work/kill.hold"
culler_exe="$work/culler-held-$$.exe"
cp "$win_build/culler.exe" "$culler_exe"
(STANDIN_HOLD=$(winpath "$hold") run_windows "$work/kill.windows" /Q /D30 /N5 >/dev/null) &
runner=$!
for _ in $(seq 1200); do [ -f "$hold" ] && break; sleep 0.1; done
if [ -f "$hold" ]; then
  # A Windows process under wine is a host process: killed, the run ends as at a power loss.
  for pid in $(pgrep -f "culler-held-$$.exe"); do kill -KILL "$pid"; done
  rm -f "$hold"
  wait "$runner" || true
  unset culler_exe
  # The run was killed before it changed a listing: the next start leaves them as they were.
  status=$(run_windows "$work/kill.windows" /Q /D30 /N5)
  for listing in "$work/kill.src/BBS/DATA/"*.DIR "$work/kill.src/BBS/DATA/"*.EXT; do
    cmp -s "$listing" "$work/kill.windows/BBS/DATA/${listing##*/}" ||
      fail "kill: ${listing##*/} changed after the kill and the next start (exit $status)"
  done
  grep -q 'CLR-VFY.TMP, left by a run that was cut short' "$work/kill.windows/BBS/CULLER.LOG" ||
    fail "kill: the next start did not clear what the killed run left"
else
  rm -f "$hold"
  wait "$runner" || true
  fail "kill: the run never reached its backup's check"
fi

[ "$failures" -eq 0 ] || exit 1
echo "end to end under wine: all the same as on Linux"
