#!/usr/bin/env bash
# The concurrency test on a network file system: one shared directory
# mounted several times on this machine, standing in for machines sharing the
# schedule directory, the schedulers started through the mounts in turn.
# Each pass runs these scenarios, a new seed and a fresh directory each time:
#   waited actions ('@'), 8 schedulers
#   detached actions under watchers ('&' and '^'), 8 schedulers
#   waited actions, 16 schedulers, the machine kept busy
#   detached actions, 16 schedulers, the machine kept busy
# and passes again for as long as the time budget allows another whole run.
# "Busy" is one CPU-bound process of this script's own per core, started
# before the run and ended by its id after it. Needs root, FUSE and the bed's
# packages; reports itself skipped (77) without them.
#
# netfs_test.sh glusterfs|sshfs|smb CONCURRENCY_TEST LIB_DIR [driver options...]
# The options replace the default sizes of one run. NETFS_TEST_SECONDS is the
# budget (default 120, as CI runs both beds in two builds), NETFS_MOUNTS the
# number of mounts (default 3 for GlusterFS, 2 for sshfs, 1 for SMB), NETFS_MIN_PASSES
# the passes made whatever the budget (default 1). By hand, longer:
#   NETFS_TEST_SECONDS=1800 bash tests/stress/netfs/netfs_test.sh sshfs \
#     build/debug/tests/stress/concurrency_test scripts/lib   (in the source tree)
# The SMB bed only so, by hand (it installs samba and smbnetfs itself);
# NETFS_MOUNTS=2 shows what two machines through smbnetfs do.
set -u
bed=$1
driver=$2
lib=$3
shift 3
bed_sizes=()
case $bed in
  glusterfs)
    . "$lib/glusterfs.sh"
    needs="glusterfs-server"
    missing() { gluster_missing; }
    up() { gluster_up "$@"; }
    down() { gluster_down; }
    logs() { gluster_logs; }
    mounts() { echo "${GLUSTER_MOUNTS[@]}"; }
    mount_count=${NETFS_MOUNTS:-3}
    bed_options=()
    ;;
  sshfs)
    . "$lib/sshfs.sh"
    needs="openssh-server and sshfs"
    missing() { sshfs_missing; }
    up() { sshfs_up "$@"; }
    down() { sshfs_down; }
    logs() { sshfs_logs; }
    mounts() { echo "${SSHFS_MOUNTS[@]}"; }
    mount_count=${NETFS_MOUNTS:-2}
    # sshfs moves a file replaced while open on the same mount aside first:
    # for that moment there is no events.shd, on every machine.
    bed_options=(--absent-ms 200)
    ;;
  smb)
    . "$lib/smb.sh"
    # Run by hand, not by ctest: it brings its own packages.
    if [ "$(id -u)" -eq 0 ]; then
      . "$lib/deps.sh"
      had_samba=$(dpkg-query -W -f='${Status}' samba 2>/dev/null || true)
      need_packages samba smbnetfs fuse3 procps
      # The bed runs an smbd of its own: the services the package started go.
      if [[ "$had_samba" != *"install ok installed"* ]] && command -v systemctl >/dev/null; then
        systemctl disable --now smbd.service nmbd.service samba-ad-dc.service >/dev/null 2>&1
      fi
    fi
    needs="samba and smbnetfs"
    missing() { smb_missing; }
    up() { smb_up "$@"; }
    down() { smb_down; }
    logs() { smb_logs; }
    mounts() { echo "${SMB_VIEWS[@]}"; }
    # One mount, one machine's view: smbnetfs lets an exclusive create
    # succeed on two mounts at once now and then, which no scheduler can
    # always tell (NETFS_MOUNTS=2 shows it). The kernel serializes the
    # creates and renames of one mount.
    mount_count=${NETFS_MOUNTS:-1}
    # Its client replaces a file by removing it and then renaming the new
    # one: for that moment there is no events.shd.
    bed_options=(--absent-ms 200)
    # Every call through the one mount waits its turn in one smbnetfs process.
    bed_sizes=(--rounds 2 --repeating 24 --one-shot 16 --edits 2)
    ;;
  *)
    echo "unknown bed $bed"
    exit 2
    ;;
esac

why=$(missing)
if [ -n "$why" ]; then
  echo "SKIPPED: $bed test needs root and $needs ($why)"
  exit 77
fi

budget=${NETFS_TEST_SECONDS:-120}
min_passes=${NETFS_MIN_PASSES:-1}
if [ $# -gt 0 ]; then
  sizes=("$@")
else
  # Every operation costs milliseconds there.
  sizes=(--rounds 3 --repeating 40 --one-shot 24 --edits 2)
  ((${#bed_sizes[@]})) && sizes=("${bed_sizes[@]}")
fi
# schedulers, actions, busy
scenarios=("8 waited 0" "8 detached 0" "16 waited 1" "16 detached 1")

base=$(mktemp -d "${TMPDIR:-/tmp}/sched-$bed.XXXXXX") || exit 1
driver_pid=
busy_pids=()
busy_start() {
  local i
  for ((i = 0; i < $(nproc); i++)); do
    sh -c 'while :; do :; done' &
    busy_pids+=($!)
  done
}
busy_end() {
  local pid
  for pid in "${busy_pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null; done
  busy_pids=()
}
# timeout leads a process group of its own: whatever the driver started and
# left running (a detached action) goes with it.
end_group() { kill -KILL -- "-$1" 2>/dev/null; }
cleanup() {
  local code=$?
  trap - EXIT INT TERM HUP
  busy_end
  # The driver (and through timeout its schedulers) first: they hold the mounts.
  if [ -n "$driver_pid" ]; then
    bed_end "$driver_pid" 50
    end_group "$driver_pid"
  fi
  if [ "$code" -ne 0 ]; then
    logs
    # What the failed run left goes with the bed: keep a copy.
    local first
    read -r first _ <<<"$(mounts)"
    if [ -n "$first" ] && compgen -G "$first/sched-stress-*" >/dev/null; then
      local kept
      kept=$(mktemp -d "${TMPDIR:-/tmp}/sched-$bed-failed.XXXXXX") &&
        cp -a "$first"/sched-stress-* "$kept/" && echo "the failed run's directory is copied to $kept"
    fi
  fi
  down
  rm -rf "$base"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

ms() { echo $(($(date +%s%N) / 1000000)); }
began=$(ms)
if ! up "$base" "$mount_count"; then
  echo "FAIL: the $bed test bed did not come up"
  exit 1
fi
read -r -a views <<<"$(mounts)"
echo "$bed bed up in $(($(ms) - began)) ms: ${views[*]}"

views_option=$(IFS=,; echo "${views[*]}")
runs_began=$(ms)
longest=0
run=0
for ((pass = 1; ; pass++)); do
  for scenario in "${scenarios[@]}"; do
    read -r schedulers actions busy <<<"$scenario"
    used=$(($(ms) - runs_began))
    # Past the passes owed, another run only if one as long as the longest still fits.
    ((pass <= min_passes || used + longest * 3 / 2 <= budget * 1000)) || break 2
    run=$((run + 1))
    # Bounded hard, so the trap still takes the bed down before ctest's
    # timeout would kill this script.
    limit=$((budget - used / 1000 + 60))
    ((limit < 120)) && limit=120
    echo "run $run (seed $run): $schedulers schedulers, $actions actions$( ((busy)) && echo ", machine busy")"
    ((busy)) && busy_start
    start=$(ms)
    # In the background, so a signal to this script is acted on at once;
    # timeout ends the driver's whole process group, its schedulers included.
    timeout -k 5 "$limit" "$driver" --views "$views_option" --schedulers "$schedulers" --actions "$actions" \
      "${bed_options[@]}" "${sizes[@]}" --seed "$run" &
    driver_pid=$!
    wait "$driver_pid"
    code=$?
    end_group "$driver_pid"
    driver_pid=
    took=$(($(ms) - start))
    busy_end
    ((took > longest)) && longest=$took
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
      echo "FAIL: run $run did not end within $limit s"
    fi
    [ "$code" -eq 0 ] || exit "$code"
    echo "  $took ms"
  done
done
echo "$bed test: $run runs through ${#views[@]} mounts in $(($(ms) - runs_began)) ms; $(($(ms) - began)) ms in all"
