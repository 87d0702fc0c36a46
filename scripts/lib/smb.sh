# Sourced by tests: an SMB test bed on one machine, standing in for a
# directory that several machines share over SMB, mounted as a Linux machine
# mounts a share without the kernel's client. One private smbd on 127.0.0.1
# (its own configuration, state directories and a free port; standalone,
# guest access, SMB2 and up, strict locking), and several smbnetfs FUSE
# mounts of its one share, one per "machine", with the kernel's entry,
# attribute and negative caches off. Everything is started here, its
# process id recorded, and ended by that id again; nothing is looked up by
# name.
#
#   smb_missing              prints why the bed cannot be built here ("" when it can)
#   smb_up BASE COUNT        builds it under BASE (a fresh, empty directory):
#                            mounts BASE/m1 .. BASE/mCOUNT; 0, or 1 with a message
#   smb_down                 takes it all down again; safe to call twice, also
#                            after a half-done smb_up (call it from a trap)
#   smb_logs                 prints the last lines of the bed's logs (after a failure)
#   smb_remount K            mounts machine K's view afresh (smbnetfs may stop
#                            answering but with EIO): 0, or 1 with a message
#
# After smb_up, SMB_VIEWS holds the shared directory as each machine sees it
# (BASE/mK/127.0.0.1:PORT/share: smbnetfs shows a server's shares below its
# name, and takes a port after it), SMB_MOUNTS the mount points.
#
# What smbnetfs 0.6.3 does not do, measured here: O_TMPFILE (EOPNOTSUPP),
# link (EPERM), renameat2 with RENAME_NOREPLACE (EINVAL); and a file opened
# for appending (O_APPEND, as a shell's >>) fails with EIO, after which that
# mount answers every open with EIO until it is mounted again. Its option
# "neg_cache false" hangs it at start-up, so the option is left alone (that
# cache is of unreachable hosts, not of files).

. "$(dirname "${BASH_SOURCE[0]}")/fuse_bed.sh"

SMB_HOST=127.0.0.1
SMB_PORT=
SMB_BASE=
SMBD_PID=
SMB_CLIENT_PIDS=()
SMB_MOUNTS=()
SMB_VIEWS=()
SMBD=/usr/sbin/smbd
# The kernel's caches that let one mount see another's changes late.
SMB_STRICT=entry_timeout=0,attr_timeout=0,negative_timeout=0

smb_missing() {
  local missing=() reason
  [ "$(uname -s)" = Linux ] || { echo "Linux only"; return; }
  while IFS= read -r reason; do missing+=("$reason"); done < <(bed_fuse_missing)
  [ -x "$SMBD" ] || missing+=("no $SMBD")
  command -v smbnetfs >/dev/null 2>&1 || missing+=("no smbnetfs")
  bed_join "${missing[@]}"
}

smb_write_config() {
  local d=$SMB_BASE/state
  cat >"$SMB_BASE/smb.conf" <<EOF
[global]
  server role = standalone server
  interfaces = $SMB_HOST
  bind interfaces only = yes
  smb ports = $SMB_PORT
  disable netbios = yes
  server min protocol = SMB2
  map to guest = Bad User
  guest account = $(id -un)
  strict locking = yes
  lock directory = $d/lock
  state directory = $d/state
  cache directory = $d/cache
  private dir = $d/private
  pid directory = $d/pid
  ncalrpc dir = $d/ncalrpc
  binddns dir = $d/bind-dns
  log file = $SMB_BASE/log/smbd.log
  max log size = 0
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  rpc start on demand helpers = no
[share]
  path = $SMB_BASE/export
  guest ok = yes
  guest only = yes
  read only = no
  force user = $(id -un)
EOF
  # smbnetfs's own settings and the client's (libsmbclient reads
  # ~/.smb/smb.conf): a home of the bed's own. It refuses a configuration
  # that others may read, as it may hold passwords.
  mkdir -p "$SMB_BASE/client/.smb"
  cat >"$SMB_BASE/client/.smb/smb.conf" <<EOF
[global]
  client min protocol = SMB2
  disable netbios = yes
  name resolve order = host
EOF
  cat >"$SMB_BASE/client/.smb/smbnetfs.conf" <<EOF
auth "guest" ""
smb_query_browsers false
use_libsecret false
config_update_period 0
host $SMB_HOST visible=true
EOF
  chmod 600 "$SMB_BASE/client/.smb/smb.conf" "$SMB_BASE/client/.smb/smbnetfs.conf"
}

# Starts smbd on a free port: 0 once it listens, 1 when it cannot.
smb_start_smbd() {
  local attempt tries
  for ((attempt = 0; attempt < 8; attempt++)); do
    SMB_PORT=$((20000 + RANDOM % 20000))
    bed_listening "$SMB_HOST" "$SMB_PORT" && continue
    smb_write_config
    # In the foreground as our child, so its id is the one we hold; in a
    # process group of its own, which smbd signals as a whole when it ends.
    "$SMBD" --foreground --debug-stdout -d 0 -s "$SMB_BASE/smb.conf" \
      >>"$SMB_BASE/log/smbd.out" 2>&1 </dev/null &
    SMBD_PID=$!
    for ((tries = 0; tries < 100; tries++)); do
      bed_alive "$SMBD_PID" || break
      bed_listening "$SMB_HOST" "$SMB_PORT" && return 0
      sleep 0.1
    done
    # Most likely the port was taken meanwhile: another one.
    smb_end_smbd
  done
  echo "smbd did not come up"
  return 1
}

# smbd's helpers (smbd-notifyd, cleanupd, one smbd per connection) are its
# children: their ids are noted before smbd is asked to end, and any that
# outlives it is ended by its id, if it is still this bed's.
smb_end_smbd() {
  bed_alive "$SMBD_PID" || { SMBD_PID=; return 0; }
  local helpers=() pid
  for pid in $(ps -o pid= --ppid "$SMBD_PID" 2>/dev/null); do helpers+=("$pid"); done
  bed_end "$SMBD_PID" 50
  for pid in "${helpers[@]}"; do
    grep -qsF "$SMB_BASE/smb.conf" "/proc/$pid/cmdline" && bed_end "$pid" 30
  done
  SMBD_PID=
  return 0
}

# Mounts machine K (1-based) at BASE/mK; its client's id goes in slot K-1.
smb_mount() {
  local k=$1 m="$SMB_BASE/m$1"
  mkdir -p "$m"
  HOME="$SMB_BASE/client" smbnetfs "$m" -f \
    -o "config=$SMB_BASE/client/.smb/smbnetfs.conf,$SMB_STRICT,log_file=$SMB_BASE/log/m$k.log" \
    >"$SMB_BASE/log/m$k.out" 2>&1 </dev/null &
  SMB_CLIENT_PIDS[$((k - 1))]=$!
  SMB_MOUNTS[$((k - 1))]=$m
  SMB_VIEWS[$((k - 1))]="$m/$SMB_HOST:$SMB_PORT/share"
}

smb_await_views() {
  local v tries
  bed_await_mounts "${SMB_MOUNTS[@]}" || return 1
  # The share answers once smbnetfs has connected to the server.
  for v in "$@"; do
    for ((tries = 0; ; tries++)); do
      stat "$v/." >/dev/null 2>&1 && break
      ((tries < 100)) || { echo "$v does not answer"; return 1; }
      sleep 0.1
    done
  done
  return 0
}

smb_up() {
  SMB_BASE=$1
  local count=$2 i
  mkdir -p "$SMB_BASE"/{log,export} "$SMB_BASE"/state/{lock,state,cache,private,pid,ncalrpc,bind-dns} || return 1
  smb_start_smbd || return 1
  for ((i = 1; i <= count; i++)); do smb_mount "$i"; done
  smb_await_views "${SMB_VIEWS[@]}"
}

smb_remount() {
  local k=$1
  bed_unmount "${SMB_MOUNTS[$((k - 1))]}"
  bed_end "${SMB_CLIENT_PIDS[$((k - 1))]}" 30
  smb_mount "$k"
  smb_await_views "${SMB_VIEWS[$((k - 1))]}"
}

smb_down() {
  bed_end_clients SMB_MOUNTS SMB_CLIENT_PIDS
  SMB_VIEWS=()
  # Its sessions ended with their clients.
  smb_end_smbd
  return 0
}

smb_logs() {
  local f
  for f in "$SMB_BASE"/log/*; do
    [ -f "$f" ] && [ -s "$f" ] || continue
    echo "--- $f (last lines)"
    tail -n 10 "$f"
  done
}
