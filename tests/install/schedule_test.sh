#!/usr/bin/env bash
# The scheduling examples as installed under PREFIX: the systemd service's command line and the
# cron line run exactly as written, with the BBS folder and the install prefix substituted, in
# the environment each scheduler gives (no terminal, nothing on standard input), each on a fresh
# sample tree.
#   schedule_test.sh PREFIX
set -euo pipefail
. "$(dirname "$0")/lib.sh"
need zip unzip
prefix=$1 bin=$1/bin examples=$1/share/doc/culler/examples
work=$(scratch)
trap 'rm -rf "$work"' EXIT

# The README shows the examples as they are: the cron line and every setting of the service.
for block in "$(grep -v '^#' "$examples/culler.cron" | grep .)" \
  "$(sed -n '/^\[Service\]/,$p' "$examples/culler-nightly.service")"; do
  while IFS= read -r shown; do
    grep -qxF -- "$shown" "$prefix/share/doc/culler/README.md" || fail "README lacks: $shown"
  done <<<"$block"
done

# The example's text with the sample tree's folder for the BBS's and the prefix for /usr.
substituted() { sed -e "s|/srv/bbs/drive_c|$2|g" -e "s|/usr/bin/|$bin/|g" "$1"; }
fresh_tree() {
  rm -rf "$1"
  make_tree "$bin" "$1"
  before_listed=$(listed "$bin" "$1")
  before_files=$(files_on_disk "$1")
}

# systemd: Environment=, WorkingDirectory= and ExecStart= of the service, standard input null,
# and systemd's own PATH.
tree=$work/service
fresh_tree "$tree"
service=$(substituted "$examples/culler-nightly.service" "$tree")
# systemd itself reads the pair (its Documentation= is looked up with man).
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  echo "$service" >"$work/units/culler-nightly.service"
  cp "$examples/culler-nightly.timer" "$work/units/"
  MANPATH=$prefix/share/man systemd-analyze verify "$work/units/culler-nightly.timer" \
    "$work/units/culler-nightly.service" || fail "systemd-analyze verify finds fault"
else
  echo "note: systemd-analyze is not installed; the units were not checked by systemd"
fi
grep -qx 'Type=oneshot' <<<"$service" || fail "the service is not a oneshot"
grep -qx 'StandardInput=null' <<<"$service" || fail "the service reads a terminal"
environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
while IFS= read -r line; do environment+=("${line#Environment=}"); done \
  < <(grep '^Environment=' <<<"$service")
directory=$(sed -n 's/^WorkingDirectory=//p' <<<"$service")
read -r -a command <<<"$(sed -n 's/^ExecStart=//p' <<<"$service")"
[ "$directory" = "$tree/BBS" ] || fail "the service works in $directory"
[ "${command[0]}" = "$bin/culler" ] || fail "the service starts ${command[0]}"
status=0
(cd "$directory" && env -i "${environment[@]}" "${command[@]}" </dev/null >/dev/null) || status=$?
check_cull "$bin" "$tree" "$status" "$before_listed" "$before_files"
echo "the service's command line culled the tree"

# cron: the line's command part, through /bin/sh with cron's environment.
tree=$work/cron
fresh_tree "$tree"
cron=$(substituted "$examples/culler.cron" "$tree" | grep -v '^#' | grep .)
[ "$(wc -l <<<"$cron")" -eq 1 ] || fail "the cron example holds more than one line"
read -r minute hour day month weekday user line <<<"$cron"
[ "$minute $hour $day $month $weekday" = "30 4 * * *" ] || fail "cron time $minute $hour..."
[ "$user" = bbs ] || fail "the cron line runs as $user"
status=0
(cd "$work" && env -i SHELL=/bin/sh PATH=/usr/bin:/bin HOME="$work" LOGNAME=bbs \
  /bin/sh -c "$line") </dev/null || status=$?
check_cull "$bin" "$tree" "$status" "$before_listed" "$before_files"
echo "the cron line culled the tree"
