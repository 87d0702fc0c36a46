#!/bin/sh
# Starts the scheduler every minute and acts on its exit codes: a '?N'
# entry ends the run with N, so the schedule can ask this loop for what a
# scheduled command cannot do itself (rotate the log the scheduler holds
# open, stop the loop, start it afresh). Each run ends once nothing more is
# due, without waiting for its detached ('&', '^') actions. Ctrl-C stops the
# loop and the run in progress: the scheduler passes it on to a waited ('!',
# '@') action's whole process group.
# Usage: sched-loop.sh [DIR]   (DIR holds sched and events.shd)
dir=${1:-/opt/sched}
while :; do
  "$dir/sched" sched.log
  code=$?
  case $code in
    0) sleep 60 ;;                                  # nothing more is due
    1) [ ! -e "$dir/sched.log" ] || mv -f "$dir/sched.log" "$dir/sched.log.1" ;;  # ?1: rotate the log
    2) exit 0 ;;                                    # ?2: stop the loop
    3) exec "$0" "$@" ;;                            # ?3: start this loop afresh
    255) echo "sched-loop.sh: sched failed with 255 (its message is above)" >&2; sleep 60 ;;
    *) echo "sched-loop.sh: no action for exit code $code" >&2 ;;
  esac
done
