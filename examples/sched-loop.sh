#!/bin/sh
# Starts the scheduler every minute and acts on its exit codes: a '?N'
# entry ends the run with N, so the schedule can ask this loop for things a
# scheduled command cannot do itself (stop the loop, restart, update).
# Usage: sched-loop.sh [DIR]   (DIR holds sched and events.shd; default ~/sched)
dir=${1:-$HOME/sched}
while :; do
  "$dir/sched" sched.log
  code=$?
  case $code in
    0) sleep 60 ;;                                  # nothing more is due
    1) "$dir/rotate-logs.sh" ;;                     # ?1: rotate the logs, go on
    2) exit 0 ;;                                    # ?2: stop the loop
    3) exec "$0" "$@" ;;                            # ?3: start this loop afresh
    255) echo "sched failed, see $dir/sched.log" >&2; sleep 60 ;;
    *) echo "sched: no action for exit code $code" >&2 ;;
  esac
done
