# Sourced by tests: a GlusterFS test bed on one machine, standing in for a
# directory that several machines share. One private glusterd (its own
# working directory, socket and log, bound to 127.0.0.2, since the CLI takes
# neither 127.0.0.1 nor localhost as a brick host), one volume with one
# brick, strict caching, and several FUSE client mounts of it, one per
# "machine". Everything is started here, its process id recorded, and ended
# by that id again; nothing is looked up by name.
#
#   gluster_missing          prints why the bed cannot be built here ("" when it can)
#   gluster_up BASE COUNT    builds it under BASE (a fresh, empty directory):
#                            mounts BASE/m1 .. BASE/mCOUNT; 0, or 1 with a message
#   gluster_down             takes it all down again; safe to call twice, also
#                            after a half-done gluster_up (call it from a trap)
#   gluster_logs             prints the last errors of the bed's logs (after a failure)
#
# After gluster_up, GLUSTER_MOUNTS holds the mount points.

. "$(dirname "${BASH_SOURCE[0]}")/fuse_bed.sh"

GLUSTER_HOST=127.0.0.2
GLUSTER_PORT=24007
GLUSTER_BASE=
GLUSTER_VOLUME=
GLUSTERD_PID=
GLUSTER_CLIENT_PIDS=()
GLUSTER_MOUNTS=()

# Caches that make one mount see another's changes late or not at all.
GLUSTER_STRICT_OFF=(stat-prefetch quick-read io-cache read-ahead write-behind open-behind readdir-ahead
  parallel-readdir nl-cache)

gluster_missing() {
  local missing=() tool reason
  [ "$(uname -s)" = Linux ] || { echo "Linux only"; return; }
  while IFS= read -r reason; do missing+=("$reason"); done < <(bed_fuse_missing)
  for tool in glusterd gluster glusterfs; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("no $tool")
  done
  if [ ${#missing[@]} -eq 0 ] && bed_listening "$GLUSTER_HOST" "$GLUSTER_PORT"; then
    missing+=("$GLUSTER_HOST:$GLUSTER_PORT already in use")
  fi
  bed_join "${missing[@]}"
}

gluster_cli() {
  timeout 60 gluster --mode=script --glusterd-sock="$GLUSTER_BASE/run/glusterd.socket" "$@"
}

gluster_up() {
  GLUSTER_BASE=$1
  local count=$2 i tries
  GLUSTER_VOLUME=sched$$
  mkdir -p "$GLUSTER_BASE"/{glusterd,run,log,export} || return 1
  cat >"$GLUSTER_BASE/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $GLUSTER_BASE/glusterd
    option run-directory $GLUSTER_BASE/run
    option glusterd-sockfile $GLUSTER_BASE/run/glusterd.socket
    option transport-type socket
    option transport.socket.bind-address $GLUSTER_HOST
    option transport.socket.listen-port $GLUSTER_PORT
    option transport.socket.read-fail-log off
    option transport.address-family inet
    option ping-timeout 0
    option event-threads 1
end-volume
EOF
  # In the foreground (-N) as our child, so its id is the one we hold.
  glusterd -N -f "$GLUSTER_BASE/glusterd.vol" -l "$GLUSTER_BASE/log/glusterd.log" \
    >"$GLUSTER_BASE/log/glusterd.out" 2>&1 &
  GLUSTERD_PID=$!
  echo "$GLUSTERD_PID" >"$GLUSTER_BASE/glusterd.pid"
  for ((tries = 0; ; tries++)); do
    bed_alive "$GLUSTERD_PID" || { echo "glusterd ended at start-up"; return 1; }
    [ -S "$GLUSTER_BASE/run/glusterd.socket" ] && gluster_cli volume list >/dev/null 2>&1 && break
    ((tries < 300)) || { echo "glusterd does not answer"; return 1; }
    sleep 0.1
  done
  gluster_cli volume create "$GLUSTER_VOLUME" "$GLUSTER_HOST:$GLUSTER_BASE/export/brick" force >/dev/null ||
    { echo "volume create failed"; return 1; }
  local option
  for option in "${GLUSTER_STRICT_OFF[@]}"; do
    gluster_cli volume set "$GLUSTER_VOLUME" "performance.$option" off >/dev/null ||
      { echo "volume set performance.$option off failed"; return 1; }
  done
  gluster_cli volume start "$GLUSTER_VOLUME" >/dev/null || { echo "volume start failed"; return 1; }

  for ((i = 1; i <= count; i++)); do
    local m="$GLUSTER_BASE/m$i"
    mkdir -p "$m"
    glusterfs -N --volfile-server="$GLUSTER_HOST" --volfile-id="$GLUSTER_VOLUME" \
      --attribute-timeout=0 --entry-timeout=0 --negative-timeout=0 --fopen-keep-cache=off \
      --direct-io-mode=enable -l "$GLUSTER_BASE/log/m$i.log" "$m" >"$GLUSTER_BASE/log/m$i.out" 2>&1 &
    GLUSTER_CLIENT_PIDS+=($!)
    GLUSTER_MOUNTS+=("$m")
  done
  bed_await_mounts "${GLUSTER_MOUNTS[@]}"
}

gluster_down() {
  local pid f
  bed_end_clients GLUSTER_MOUNTS GLUSTER_CLIENT_PIDS

  if bed_alive "$GLUSTERD_PID"; then
    # The brick processes are glusterd's: note their ids first, in case
    # glusterd cannot stop them.
    local bricks=()
    for f in "$GLUSTER_BASE/run/vols/$GLUSTER_VOLUME"/*.pid; do
      [ -f "$f" ] && read -r pid <"$f" && bricks+=("$pid")
    done
    if [ -n "$GLUSTER_VOLUME" ]; then
      gluster_cli volume stop "$GLUSTER_VOLUME" force >/dev/null 2>&1
      gluster_cli volume delete "$GLUSTER_VOLUME" >/dev/null 2>&1
    fi
    for pid in "${bricks[@]}"; do
      # Only a process that is still this bed's brick.
      grep -qsF "$GLUSTER_BASE/export" "/proc/$pid/cmdline" && bed_end "$pid" 30
    done
    bed_end "$GLUSTERD_PID" 50
  fi
  [ -n "$GLUSTER_BASE" ] && rm -f "$(gluster_brick_log)"
  GLUSTERD_PID=
  GLUSTER_VOLUME=
  return 0
}

# glusterd names the brick's log after the brick's path.
gluster_brick_log() {
  local path=${GLUSTER_BASE#/}/export/brick
  echo "/var/log/glusterfs/bricks/${path//\//-}.log"
}

gluster_logs() {
  local f
  for f in "$GLUSTER_BASE"/log/*.log "$(gluster_brick_log)"; do
    [ -f "$f" ] || continue
    echo "--- $f (last errors and warnings)"
    grep -E '^\[[^]]*\] [CEW] ' "$f" | tail -n 10
  done
}
