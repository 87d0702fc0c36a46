#!/bin/sh
# What `cmake --install` and `cpack -G DEB` ship, tried as a user would.
# Usage: install_test.sh BUILD PART, where PART is
#   layout    a working scheduler directory, kept on reinstall; its manual
#             pages lint clean where they are installed
#   examples  every example runs as shipped
#   units     the systemd units pass systemd-analyze verify
#   package   the Debian package's layout, and lintian at error and warning
#             level
# Ends with 77 (skipped) when a tool the part needs is not installed.
set -eu
build=$1
part=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }
skip() { echo "install test: SKIPPED: $*"; exit 77; }

dir=$tmp/sched
cmake --install "$build" --prefix "$dir" >/dev/null
examples=$dir/share/doc/sched/examples

# A copy of the installed scheduler directory with SCHEDULE as its events.shd.
scheduler_with() {
  rm -rf "$tmp/run" && mkdir "$tmp/run"
  cp "$dir/sched" "$dir/sched-check" "$tmp/run/"
  cp "$1" "$tmp/run/events.shd"
}

case $part in
layout)
  for f in sched sched-check events.shd share/man/man1/sched.1 share/man/man1/sched-check.1 \
           share/man/man5/events.shd.5 share/doc/sched/README.md; do
    [ -e "$dir/$f" ] || fail "missing $f"
  done
  # It works there, from elsewhere: the new schedule holds only comments.
  (cd "$tmp" && "$dir/sched") || fail "sched on the new schedule: exit $?"
  (cd "$tmp" && "$dir/sched-check" >/dev/null) || fail "sched-check on the new schedule: exit $?"
  # A reinstall keeps the schedule.
  echo '1.1.2099 00:00 1:00 nul nul !true' >>"$dir/events.shd"
  cp "$dir/events.shd" "$tmp/kept"
  cmake --install "$build" --prefix "$dir" >/dev/null
  cmp -s "$dir/events.shd" "$tmp/kept" || fail "reinstall changed events.shd"
  # The pages find one another where they are installed.
  if command -v mandoc >/dev/null; then
    makewhatis "$dir/share/man" 2>/dev/null || true
    lint=$(cd "$tmp" && MANPATH="$dir/share/man" mandoc -Tlint -Wstyle "$dir"/share/man/man*/* 2>&1) || true
    [ -z "$lint" ] || fail "mandoc on the installed pages: $lint"
    for page in sched.1 sched-check.1 events.shd.5; do
      grep -q '^\.Os sched [0-9]' "$dir/share/man/man${page##*.}/$page" || fail "$page names no version"
    done
  else
    echo "install test: mandoc not installed: the installed pages are not linted"
  fi
  ;;

examples)
  for f in events.shd modes.shd empty.shd crontab sched.service sched.timer sched-loop.sh; do
    [ -e "$examples/$f" ] || fail "missing example $f"
    if grep -q /opt/sched "$examples/$f"; then fail "$f names /opt/sched, not its own directory"; fi
  done
  [ -x "$examples/sched-loop.sh" ] || fail "sched-loop.sh not executable"
  # Each example schedule checks clean and runs without a failure: every
  # program it names is there, every semaphore can be taken.
  for shd in events.shd modes.shd empty.shd; do
    scheduler_with "$examples/$shd"
    "$tmp/run/sched-check" >"$tmp/check.out" || { cat "$tmp/check.out" >&2; fail "sched-check $shd: exit $?"; }
    code=0
    (cd "$tmp" && TASK=a "$tmp/run/sched" >"$tmp/run.out" 2>&1) || code=$?
    if [ "$code" = 255 ] || grep -E "Can't|ERROR|Passing over" "$tmp/run.out" >&2; then
      cat "$tmp/run.out" >&2
      fail "$shd as the schedule: exit $code"
    fi
  done
  sleep 1  # the detached example actions end, before their directory goes
  # The crontab line, as cron would run it.
  scheduler_with "$examples/empty.shd"
  command=$(sed -n 's/^\* \* \* \* \* //p' "$examples/crontab")
  [ -n "$command" ] || fail "no every-minute line in the crontab example"
  (cd / && sh -c "$command") || fail "the crontab line: exit $?"
  # The batch loop: ?1 rotates the log, ?2 ends the loop.
  printf '%s\n' '1.1.2020 00:00 0:00 nul nul ?1' '2.1.2020 00:00 0:00 nul nul ?2' >"$tmp/loop.shd"
  scheduler_with "$tmp/loop.shd"
  timeout 60 sh "$examples/sched-loop.sh" "$tmp/run" >"$tmp/loop.out" 2>"$tmp/loop.err" ||
    fail "sched-loop.sh: exit $? ($(cat "$tmp/loop.err"))"
  [ ! -s "$tmp/loop.err" ] || fail "sched-loop.sh complained: $(cat "$tmp/loop.err")"
  grep -q '?1' "$tmp/run/sched.log.1" || fail "sched-loop.sh did not rotate the log on ?1"
  grep -q '?2' "$tmp/run/sched.log" || fail "sched-loop.sh: no ?2 in the new log"
  ;;

units)
  command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (package systemd)"
  # Installed for the directory they name, which exists here; the package's
  # are the same files for /opt/sched (the package part checks that).
  # Their Documentation= pages are looked up too, as a user's systemd-analyze
  # would, with man's own search path: they name the installed files.
  man=--man=yes
  command -v man >/dev/null || man=--man=no
  grep -q "^Documentation=man:$dir/share/man/man1/sched.1" "$examples/sched.service" ||
    fail "sched.service does not name its installed page"
  systemd-analyze verify $man "$examples/sched.service" "$examples/sched.timer" \
    >"$tmp/verify" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$tmp/verify")"
  [ ! -s "$tmp/verify" ] || fail "systemd-analyze verify: $(cat "$tmp/verify")"
  grep -qx 'KillMode=process' "$examples/sched.service" || fail "sched.service would end detached actions"
  ;;

package)
  for tool in cpack dpkg-deb dpkg-shlibdeps file; do
    command -v $tool >/dev/null || skip "$tool is not installed (packages cmake, dpkg, dpkg-dev, file)"
  done
  # Built as from a release tarball or `git archive`, whose files are 0664,
  # under a umask that keeps group write: the package's files are 0644 all
  # the same.
  cp -r "$(dirname "$0")/../../cmake/debian" "$tmp/debian-files"
  chmod 0664 "$tmp"/debian-files/*
  (umask 002 && cd "$build" && cpack -G DEB -B "$tmp/pkg" -D CPACK_SCHED_DEBIAN_FILES="$tmp/debian-files" \
    >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
  deb=$(ls "$tmp"/pkg/sched_*.deb)
  dpkg-deb -c "$deb" | awk '{print $6 $7 $8}' >"$tmp/contents"
  for f in ./opt/sched/sched ./opt/sched/sched-check './usr/bin/sched->/opt/sched/sched' \
           './usr/bin/sched-check->/opt/sched/sched-check' ./usr/share/man/man1/sched.1.gz \
           ./usr/share/man/man1/sched-check.1.gz ./usr/share/man/man5/events.shd.5.gz \
           ./usr/share/doc/sched/copyright ./usr/share/doc/sched/changelog.gz \
           ./usr/share/doc/sched/examples/sched-loop.sh ./usr/share/sched/empty.shd \
           ./lib/systemd/system/sched.service ./lib/systemd/system/sched.timer \
           ./usr/share/lintian/overrides/sched; do
    grep -qx -- "$f" "$tmp/contents" || fail "package lacks $f"
  done
  if grep -qx './opt/sched/events.shd' "$tmp/contents"; then fail "package carries a schedule"; fi
  # Installed, never enabled: no links into the targets' wants.
  if grep -q 'wants/' "$tmp/contents"; then fail "package enables a unit"; fi
  dpkg-deb -x "$deb" "$tmp/root"
  for unit in sched.service sched.timer; do
    cmp -s "$tmp/root/lib/systemd/system/$unit" "$(dirname "$0")/../../examples/$unit" ||
      fail "the package's $unit is not the example for /opt/sched"
  done
  dpkg-deb -I "$deb" postinst | grep -q /usr/share/sched/empty.shd || fail "no postinst making the schedule"
  # A first installation (no old version given) says how to start it, and
  # what the timer and a crontab line both at once do.
  dpkg-deb -I "$deb" postinst >"$tmp/postinst"
  grep -qF '[ -z "${2:-}" ]' "$tmp/postinst" && grep -q 'not both' "$tmp/postinst" &&
    grep -qF '(job.sem job.sem)' "$tmp/postinst" || fail "the postinst does not say what the timer and cron both do"
  # The postrm takes away only the untouched template it compares against.
  dpkg-deb -e "$deb" "$tmp/control"
  hash=$(sha256sum <"$tmp/root/usr/share/sched/empty.shd")
  grep -qF "\"$hash\"" "$tmp/control/postrm" || fail "postrm does not know the template"
  command -v lintian >/dev/null || skip "lintian is not installed (package lintian): the layout passed"
  lintian --fail-on error,warning --display-level '>=warning' "$deb" >"$tmp/lintian" 2>&1 ||
    fail "lintian: $(grep -v 'running with root' "$tmp/lintian")"
  if grep -E '^[EW]: ' "$tmp/lintian" >&2; then fail "lintian has errors or warnings"; fi
  ;;

*) fail "unknown part $part" ;;
esac
echo "install test: $part passed"
