# Sourced by the test beds of shared directories (GlusterFS, sshfs): what
# every bed of FUSE mounts needs. Processes are ended by the ids we recorded
# when we started them; nothing is looked up by name.
#
#   bed_fuse_missing         prints why FUSE mounts cannot be made here, one
#                            reason a line ("" when they can)
#   bed_mounted MOUNT        a FUSE file system is mounted there
#   bed_alive PID            the process still runs
#   bed_end PID [TENTHS]     TERM, then KILL after TENTHS tenths of a second
#   bed_unmount MOUNT        unmounts it (lazily if it stays busy)
#   bed_join REASON...       prints the reasons joined by ', '

bed_fuse_missing() {
  [ "$(id -u)" -eq 0 ] || echo "not root"
  if [ ! -c /dev/fuse ]; then
    echo "no /dev/fuse"
  elif [ "$(id -u)" -eq 0 ]; then
    # A container may hand out the device but not the right to use it.
    (exec 3<>/dev/fuse) 2>/dev/null || echo "/dev/fuse cannot be opened"
    bed_may_mount || echo "no CAP_SYS_ADMIN to mount"
  fi
  command -v umount >/dev/null 2>&1 || echo "no umount"
}

# CAP_SYS_ADMIN (bit 21) in the effective set: mount(2) is allowed.
bed_may_mount() {
  local caps
  caps=$(awk '/^CapEff:/ { print $2 }' /proc/self/status 2>/dev/null)
  [ -n "$caps" ] && (((16#$caps >> 21) & 1))
}

bed_mounted() {
  awk -v m="$1" '$2 == m && $3 ~ /^fuse/ { found = 1 } END { exit !found }' /proc/self/mounts
}

bed_alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

bed_end() {
  local pid=$1 tenths=${2:-50} i
  bed_alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < tenths; i++)); do
    bed_alive "$pid" || break
    sleep 0.1
  done
  bed_alive "$pid" && kill -KILL "$pid" 2>/dev/null
  # Our own children are collected here; others are merely polled.
  wait "$pid" 2>/dev/null
  return 0
}

bed_unmount() {
  local m=$1 i
  for ((i = 0; i < 20; i++)); do
    bed_mounted "$m" || return 0
    umount "$m" 2>/dev/null && return 0
    sleep 0.25
  done
  bed_mounted "$m" && umount -l "$m" 2>/dev/null
  return 0
}

bed_join() {
  [ $# -gt 0 ] || return 0
  local joined
  joined=$(printf '%s, ' "$@")
  echo "${joined%, }"
}
