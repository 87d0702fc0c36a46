#!/usr/bin/env bash
# The concurrency test on GlusterFS: one volume mounted three times on this
# machine, standing in for three machines sharing the schedule directory,
# the schedulers started through the mounts in turn. The driver runs again
# and again, a new seed and a fresh directory each time, for as long as the
# time budget allows another whole run. Needs root, FUSE and the glusterfs
# packages; reports itself skipped (77) without them.
#
# glusterfs_test.sh CONCURRENCY_TEST GLUSTERFS_LIB [driver options...]
# The options replace the default sizes of one run. GLUSTER_TEST_SECONDS is
# the budget for the runs (default 150), GLUSTER_MOUNTS_COUNT the number of
# mounts (default 3).
set -u
driver=$1
lib=$2
shift 2
. "$lib"

why=$(gluster_missing)
if [ -n "$why" ]; then
  echo "SKIPPED: GlusterFS test needs root and glusterfs-server ($why)"
  exit 77
fi

budget=${GLUSTER_TEST_SECONDS:-150}
if [ $# -gt 0 ]; then
  sizes=("$@")
else
  # About 20 s a run on two cores; every operation costs milliseconds there.
  sizes=(--schedulers 8 --rounds 3 --repeating 40 --one-shot 24 --edits 2)
fi

base=$(mktemp -d "${TMPDIR:-/tmp}/sched-gluster.XXXXXX") || exit 1
driver_pid=
cleanup() {
  local code=$?
  trap - EXIT INT TERM HUP
  # The driver (and through timeout its schedulers) first: they hold the mounts.
  if [ -n "$driver_pid" ]; then
    gluster_end "$driver_pid" 50
    end_group "$driver_pid"
  fi
  if [ "$code" -ne 0 ]; then
    gluster_logs
    # What the failed run left goes with the volume: keep a copy.
    if [ ${#GLUSTER_MOUNTS[@]} -gt 0 ] && compgen -G "${GLUSTER_MOUNTS[0]}/sched-stress-*" >/dev/null; then
      local kept
      kept=$(mktemp -d "${TMPDIR:-/tmp}/sched-gluster-failed.XXXXXX") &&
        cp -a "${GLUSTER_MOUNTS[0]}"/sched-stress-* "$kept/" && echo "the failed run's directory is copied to $kept"
    fi
  fi
  gluster_down
  rm -rf "$base"
  exit "$code"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# timeout leads a process group of its own: whatever the driver started and
# left running (a detached action) goes with it.
end_group() { kill -KILL -- "-$1" 2>/dev/null; }

ms() { echo $(($(date +%s%N) / 1000000)); }
began=$(ms)
if ! gluster_up "$base" "${GLUSTER_MOUNTS_COUNT:-3}"; then
  echo "FAIL: the GlusterFS test bed did not come up"
  exit 1
fi
echo "GlusterFS bed up in $(($(ms) - began)) ms: ${GLUSTER_MOUNTS[*]}"

views=$(IFS=,; echo "${GLUSTER_MOUNTS[*]}")
runs_began=$(ms)
last=0
for ((run = 1; ; run++)); do
  used=$(($(ms) - runs_began))
  # Another run only if one as long as the last still fits.
  ((run == 1 || used + last * 3 / 2 <= budget * 1000)) || break
  # Bounded hard, so the trap still takes the bed down before ctest's
  # timeout would kill this script.
  limit=$((budget - used / 1000 + 60))
  echo "run $run (seed $run):"
  start=$(ms)
  # In the background, so a signal to this script is acted on at once;
  # timeout ends the driver's whole process group, its schedulers included.
  timeout -k 5 "$limit" "$driver" --views "$views" "${sizes[@]}" --seed "$run" &
  driver_pid=$!
  wait "$driver_pid"
  code=$?
  end_group "$driver_pid"
  driver_pid=
  last=$(($(ms) - start))
  if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
    echo "FAIL: run $run did not end within $limit s"
  fi
  [ "$code" -eq 0 ] || exit "$code"
  echo "  $last ms"
done
echo "GlusterFS test: $((run - 1)) runs of ${sizes[*]} through ${#GLUSTER_MOUNTS[@]} mounts in $(($(ms) - runs_began)) ms; $(($(ms) - began)) ms in all"
