#!/bin/sh
# The install rules lay out a working scheduler directory, keep a schedule
# on reinstall, and package the Debian layout. Usage: install_test.sh BUILD
set -eu
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

dir=$tmp/sched
cmake --install "$build" --prefix "$dir" >/dev/null
for f in sched sched-check events.shd share/man/man1/sched.1 share/man/man1/sched-check.1 \
         share/man/man5/events.shd.5 share/doc/sched/examples/sched-loop.sh; do
  [ -e "$dir/$f" ] || fail "missing $f"
done
[ -x "$dir/share/doc/sched/examples/sched-loop.sh" ] || fail "sched-loop.sh not executable"
# It works there, from elsewhere: the new schedule holds only comments.
(cd "$tmp" && "$dir/sched") || fail "sched on the new schedule: exit $?"
(cd "$tmp" && "$dir/sched-check" >/dev/null) || fail "sched-check on the new schedule: exit $?"
# A reinstall keeps the schedule.
echo '1.1.2099 00:00 1:00 nul nul !true' >>"$dir/events.shd"
cp "$dir/events.shd" "$tmp/kept"
cmake --install "$build" --prefix "$dir" >/dev/null
cmp -s "$dir/events.shd" "$tmp/kept" || fail "reinstall changed events.shd"

# The package, where the tools are here.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
  deb=$(ls "$tmp"/pkg/sched_*.deb)
  dpkg-deb -c "$deb" | awk '{print $6 $7 $8}' >"$tmp/contents"
  for f in ./opt/sched/sched ./opt/sched/sched-check './usr/bin/sched->/opt/sched/sched' \
           './usr/bin/sched-check->/opt/sched/sched-check' ./usr/share/man/man1/sched.1.gz \
           ./usr/share/man/man1/sched-check.1.gz ./usr/share/man/man5/events.shd.5.gz \
           ./usr/share/doc/sched/examples/empty.shd; do
    grep -qx -- "$f" "$tmp/contents" || fail "package lacks $f"
  done
  if grep -qx './opt/sched/events.shd' "$tmp/contents"; then fail "package carries a schedule"; fi
  dpkg-deb -I "$deb" postinst | grep -q empty.shd || fail "no postinst making the schedule"
fi
echo "install test passed"
