# Sourced by tests: an sshfs test bed on one machine, standing in for a
# directory that several machines share. One private sshd on 127.0.0.1 (its
# own host key, one client key, a free port, SFTP only in effect), and
# several sshfs mounts of one directory through it, one per "machine", with
# strict caching (no directory, entry, attribute or negative caching, direct
# I/O). Everything is started here, its process id recorded, and ended by
# that id again; nothing is looked up by name.
#
#   sshfs_missing            prints why the bed cannot be built here ("" when it can)
#   sshfs_up BASE COUNT      builds it under BASE (a fresh, empty directory):
#                            mounts BASE/m1 .. BASE/mCOUNT; 0, or 1 with a message
#   sshfs_down               takes it all down again; safe to call twice, also
#                            after a half-done sshfs_up (call it from a trap)
#   sshfs_logs               prints the last lines of the bed's logs (after a failure)
#
# After sshfs_up, SSHFS_MOUNTS holds the mount points.

. "$(dirname "${BASH_SOURCE[0]}")/fuse_bed.sh"

SSHFS_HOST=127.0.0.1
SSHFS_PORT=
SSHFS_BASE=
SSHD_PID=
SSHFS_CLIENT_PIDS=()
SSHFS_MOUNTS=()
# The caches that let one mount see another's changes late.
SSHFS_STRICT=dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0,ac_attr_timeout=0,direct_io
SSHD=/usr/sbin/sshd

sshfs_missing() {
  local missing=() tool reason
  [ "$(uname -s)" = Linux ] || { echo "Linux only"; return; }
  while IFS= read -r reason; do missing+=("$reason"); done < <(bed_fuse_missing)
  [ -x "$SSHD" ] || missing+=("no $SSHD")
  for tool in ssh ssh-keygen sshfs; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("no $tool")
  done
  bed_join "${missing[@]}"
}

# Starts sshd on a free port: 0 once it takes our key, 1 when it cannot.
sshfs_start_sshd() {
  local attempt tries
  for ((attempt = 0; attempt < 8; attempt++)); do
    SSHFS_PORT=$((20000 + RANDOM % 20000))
    bed_listening "$SSHFS_HOST" "$SSHFS_PORT" && continue
    cat >"$SSHFS_BASE/sshd_config" <<EOF
ListenAddress $SSHFS_HOST:$SSHFS_PORT
HostKey $SSHFS_BASE/keys/host
AuthorizedKeysFile $SSHFS_BASE/keys/authorized
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowTcpForwarding no
X11Forwarding no
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
    echo "[$SSHFS_HOST]:$SSHFS_PORT $(cut -d' ' -f1-2 "$SSHFS_BASE/keys/host.pub")" >"$SSHFS_BASE/keys/known_hosts"
    cat >"$SSHFS_BASE/ssh_config" <<EOF
Host sched-bed
  HostName $SSHFS_HOST
  Port $SSHFS_PORT
  User $(id -un)
  IdentityFile $SSHFS_BASE/keys/client
  IdentitiesOnly yes
  StrictHostKeyChecking yes
  UserKnownHostsFile $SSHFS_BASE/keys/known_hosts
  GlobalKnownHostsFile /dev/null
  BatchMode yes
  LogLevel ERROR
EOF
    # In the foreground (-D) as our child, so its id is the one we hold.
    "$SSHD" -D -e -f "$SSHFS_BASE/sshd_config" >>"$SSHFS_BASE/log/sshd.log" 2>&1 &
    SSHD_PID=$!
    for ((tries = 0; tries < 100; tries++)); do
      bed_alive "$SSHD_PID" || break
      if bed_listening "$SSHFS_HOST" "$SSHFS_PORT"; then
        timeout 20 ssh -F "$SSHFS_BASE/ssh_config" sched-bed true </dev/null >>"$SSHFS_BASE/log/ssh.log" 2>&1 &&
          return 0
        echo "sshd does not take the bed's key"
        return 1
      fi
      sleep 0.1
    done
    # Most likely the port was taken meanwhile: another one.
    bed_end "$SSHD_PID" 20
    SSHD_PID=
  done
  echo "sshd did not come up"
  return 1
}

sshfs_up() {
  SSHFS_BASE=$1
  local count=$2 i m
  mkdir -p "$SSHFS_BASE"/{keys,log,export} || return 1
  chmod 700 "$SSHFS_BASE/keys"
  ssh-keygen -q -t ed25519 -N '' -C sched-bed-host -f "$SSHFS_BASE/keys/host" </dev/null >/dev/null &&
    ssh-keygen -q -t ed25519 -N '' -C sched-bed-client -f "$SSHFS_BASE/keys/client" </dev/null >/dev/null ||
    { echo "ssh-keygen failed"; return 1; }
  cp "$SSHFS_BASE/keys/client.pub" "$SSHFS_BASE/keys/authorized"
  # sshd refuses to start without its privilege separation directory, which
  # the packaged service creates at boot. It stays: in /run it goes at the
  # next boot, and a bed beside this one may be using it.
  mkdir -m 0755 /run/sshd 2>/dev/null || [ -d /run/sshd ] || { echo "cannot create /run/sshd"; return 1; }
  sshfs_start_sshd || return 1

  for ((i = 1; i <= count; i++)); do
    m="$SSHFS_BASE/m$i"
    mkdir -p "$m"
    sshfs -f -F "$SSHFS_BASE/ssh_config" "sched-bed:$SSHFS_BASE/export" "$m" -o "$SSHFS_STRICT" \
      >"$SSHFS_BASE/log/m$i.log" 2>&1 </dev/null &
    SSHFS_CLIENT_PIDS+=($!)
    SSHFS_MOUNTS+=("$m")
  done
  bed_await_mounts "${SSHFS_MOUNTS[@]}"
}

sshfs_down() {
  bed_end_clients SSHFS_MOUNTS SSHFS_CLIENT_PIDS
  # Its sessions ended with their clients.
  bed_end "$SSHD_PID" 30
  SSHD_PID=
  return 0
}

sshfs_logs() {
  local f
  for f in "$SSHFS_BASE"/log/*.log; do
    [ -s "$f" ] || continue
    echo "--- $f (last lines)"
    tail -n 10 "$f"
  done
}
