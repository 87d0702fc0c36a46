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
#   bed_await_mounts MOUNT...  waits until each is mounted and answers: 0, or
#                            1 with a message
#   bed_end_clients MOUNTS PIDS  unmounts the mounts and ends the clients of
#                            the two arrays named, and empties them
#   bed_listening IPV4 PORT  a TCP listener on that address and port, or on
#                            all addresses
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

bed_await_mounts() {
  local m tries
  for m in "$@"; do
    for ((tries = 0; ; tries++)); do
      bed_mounted "$m" && stat "$m/." >/dev/null 2>&1 && break
      ((tries < 300)) || { echo "$m was not mounted"; return 1; }
      sleep 0.1
    done
  done
  return 0
}

bed_end_clients() {
  local -n mounts=$1 pids=$2
  local m pid
  # Unmounting ends each client; a client that hangs is ended by its id.
  for m in "${mounts[@]}"; do bed_unmount "$m"; done
  for pid in "${pids[@]}"; do bed_end "$pid" 30; done
  mounts=()
  pids=()
}

bed_listening() {
  local a b c d hex
  IFS=. read -r a b c d <<<"$1"
  # /proc/net/tcp writes an IPv4 address as one little-endian hex word.
  hex=$(printf '%02X%02X%02X%02X' "$d" "$c" "$b" "$a")
  # Local address field of listening (state 0A) TCP sockets; an IPv6
  # wildcard listener takes the IPv4 port as well.
  awk -v addr="$hex" -v port="$(printf ':%04X' "$2")" 'FNR > 1 && $4 == "0A" &&
    ($2 == addr port || $2 == "00000000" port || $2 == "00000000000000000000000000000000" port) { found = 1 }
    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

bed_join() {
  [ $# -gt 0 ] || return 0
  local joined
  joined=$(printf '%s, ' "$@")
  echo "${joined%, }"
}
