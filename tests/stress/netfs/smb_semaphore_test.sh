#!/usr/bin/env bash
# Semaphores on a real file system without hard links, without a
# no-replace rename and without unnamed files: one smbnetfs mount of the
# SMB bed (scripts/lib/smb.sh). One scheduler runs a waited and a detached
# entry, each with its semaphore as its condition, and must take both
# semaphores, commit both changes and leave nothing behind. Needs root,
# FUSE, samba and smbnetfs; reports itself skipped (77) without them.
#
# smb_semaphore_test.sh SCHED LIB_DIR
set -u
sched=$1
lib=$2
. "$lib/smb.sh"

why=$(smb_missing)
if [ -n "$why" ]; then
  echo "SKIPPED: the SMB semaphore test needs root, samba and smbnetfs ($why)"
  exit 77
fi
faketime=$(find /usr/lib /usr/lib64 -name libfaketime.so.1 -path '*faketime*' 2>/dev/null | head -n 1)
if [ -z "$faketime" ]; then
  echo "SKIPPED: no libfaketime.so.1 (apt-get install faketime)"
  exit 77
fi

base=$(mktemp -d "${TMPDIR:-/tmp}/sched-smb-semaphore.XXXXXX") || exit 1
cleanup() {
  local code=$?
  trap - EXIT INT TERM HUP
  [ "$code" -ne 0 ] && smb_logs
  smb_down
  rm -rf "$base"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
  echo "FAIL: $*"
  exit 1
}

smb_up "$base" 1 || fail "the SMB bed did not come up"
dir=${SMB_VIEWS[0]}/run
mkdir "$dir" || fail "cannot make $dir"
# What this test is about: the mount has none of the ways a semaphore is
# otherwise named.
: >"$dir/a"
ln "$dir/a" "$dir/b" 2>/dev/null && fail "the mount makes hard links: this test would not show what it is for"
rm -f "$dir/a" "$dir/b"

cp "$sched" "$dir/sched" || fail "cannot copy the scheduler"
printf '%s\r\n' '1.1.2020 07:00 1.00:00 j.sem j.sem !echo ran >ran.out' \
  '1.1.2020 08:00 0:00 k.sem k.sem &echo detached >detached.out' >"$dir/events.shd"

# A sanitizer build takes the clock faker preloaded before its runtime.
asan_options=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
run() {
  (cd / && TZ=UTC LD_PRELOAD="$faketime" FAKETIME="2020-01-02 07:30:00" FAKETIME_DONT_FAKE_MONOTONIC=1 \
    ASAN_OPTIONS=$asan_options timeout 60 "$dir/sched" </dev/null)
}
out=$(run)
code=$?
want=$'02.01.120 07:30:00  !echo ran >ran.out\r\n02.01.120 07:30:00  &echo detached >detached.out\r'
[ "$code" -eq 0 ] || fail "the scheduler ended with $code: $out"
[ "$out" = "$want" ] || fail "the scheduler said: $out"

# The watcher removes the detached action's semaphore once the action ended.
for ((i = 0; i < 200; i++)); do
  [ -e "$dir/k.sem" ] || break
  sleep 0.1
done

want=$'3.01.2020\t07:00\t1.00:00\tj.sem\tj.sem\t!echo ran >ran.out\r\n;1.01.2020\t08:00\t00:00\tk.sem\tk.sem\t&echo detached >detached.out\r\n'
[ "$(cat "$dir/events.shd"; echo x)" = "${want}x" ] || fail "events.shd is: $(cat -A "$dir/events.shd")"
[ "$(cat "$dir/ran.out")" = ran ] || fail "the waited action did not run"
[ "$(cat "$dir/detached.out")" = detached ] || fail "the detached action did not run"
left=$(cd "$dir" && ls -A | sort | tr '\n' ' ')
[ "$left" = "detached.out events.shd ran.out sched " ] || fail "left in the directory: $left"

# Nothing is due any more: nothing is run, nothing said.
out=$(run)
[ $? -eq 0 ] && [ -z "$out" ] || fail "a second run said: $out"
echo "SMB semaphores: both taken, both changes committed, nothing left behind"
