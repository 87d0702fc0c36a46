#!/bin/sh
# The Windows ZIP as a user unpacks it. Usage: windows_zip_test.sh TREE
# (a Windows build tree). It is made afresh with cpack, elsewhere:
# - its one folder is sched, holding the programs and doc, and no events.shd;
# - unpacked over an older sched folder it replaces the programs and never
#   the schedule;
# - what it ships for Windows has CR LF line ends and no Linux material;
#   its documents are the README, for both systems, and WINDOWS.md.
set -eu
tree=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "windows zip test: $*" >&2; exit 1; }

(cd "$tree" && cpack -B "$tmp/pkg" >/dev/null) || fail "cpack failed"
zip=$(ls "$tmp"/pkg/sched-*-windows-x86_64.zip)
cmake -E tar tf "$zip" | grep -v '/$' | sort >"$tmp/listed"
sort >"$tmp/expected" <<'LIST'
sched/doc/README.md
sched/doc/WINDOWS.md
sched/doc/events.shd.5.html
sched/doc/examples/empty.shd
sched/doc/examples/events.shd
sched/doc/examples/sched-loop.cmd
sched/doc/examples/sched-task.cmd
sched/doc/sched-check.1.html
sched/doc/sched.1.html
sched/sched-check.exe
sched/sched.exe
LIST
diff "$tmp/expected" "$tmp/listed" >&2 || fail "the ZIP's files differ from the layout above"

# Over an older folder: C:\sched with its own schedule, log and programs.
mkdir -p "$tmp/C/sched/doc"
printf '1.1.2099 00:00\t1:00\tnul\tnul\t!mine\r\n' >"$tmp/C/sched/events.shd"
echo old >"$tmp/C/sched/sched.exe"
echo old >"$tmp/C/sched/doc/README.md"
echo old >"$tmp/C/sched/doc/WINDOWS.md"
echo log >"$tmp/C/sched/sched.log"
(cd "$tmp/C" && cmake -E tar xf "$zip") || fail "unpacking failed"
[ "$(cat "$tmp/C/sched/events.shd")" = "$(printf '1.1.2099 00:00\t1:00\tnul\tnul\t!mine\r')" ] ||
  fail "unpacking replaced events.shd"
[ "$(cat "$tmp/C/sched/sched.log")" = log ] || fail "unpacking replaced sched.log"
[ "$(head -c 2 "$tmp/C/sched/sched.exe")" = MZ ] || fail "sched.exe was not replaced"
[ "$(cat "$tmp/C/sched/doc/README.md")" != old ] || fail "the README was not replaced"
[ "$(cat "$tmp/C/sched/doc/WINDOWS.md")" != old ] || fail "WINDOWS.md was not replaced"

# Windows text: every line ends in CR LF.
for f in doc/examples/empty.shd doc/examples/events.shd doc/examples/sched-loop.cmd doc/examples/sched-task.cmd; do
  if tr -d '\r' <"$tmp/C/sched/$f" | cmp -s - "$tmp/C/sched/$f"; then fail "$f has no CR LF"; fi
  [ "$(grep -c "$(printf '\r')\$" "$tmp/C/sched/$f")" = "$(grep -c '' "$tmp/C/sched/$f")" ] ||
    fail "$f has a line without CR LF"
done
# Nothing of Linux in what a Windows user reads, but the README, which is
# for both.
for pattern in '/bin/sh' 'nightly\.sh' '\./[a-z]*\.sh' 'crontab' 'systemd' '/opt/sched' 'SIGTERM' 'SIGINT' \
               'names beginning with' '/usr/bin'; do
  if grep -l -- "$pattern" "$tmp"/C/sched/doc/*.html "$tmp"/C/sched/doc/WINDOWS.md "$tmp"/C/sched/doc/examples/* \
       >"$tmp/found"; then
    fail "'$pattern' in $(tr '\n' ' ' <"$tmp/found")"
  fi
done
grep -q 'cmd.exe' "$tmp/C/sched/doc/sched.1.html" || fail "sched.1.html does not name cmd.exe"
grep -q 'sched-task.cmd' "$tmp/C/sched/doc/WINDOWS.md" || fail "WINDOWS.md does not name sched-task.cmd"
echo "windows zip test: passed"
