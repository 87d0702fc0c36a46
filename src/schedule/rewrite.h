// Builds the new schedule in events.tmp, byte for byte the old one but for
// the chosen entry's line, and puts it in the place of events.shd.
#pragma once

#include "cycle/cycle_state.h"

// Writes events.tmp from the open events.shd with the chosen line replaced by
// the chosen entry, flushes it to the disk and closes it. 0 on success; on
// failure the report is made, events.tmp removed, events.shd closed and
// untouched, and the result is kFailureExit.
int RewriteSchedule(CycleState& state);

// Renames events.tmp over events.shd in one atomic step, so the schedule is
// never missing, and flushes the directory. 0, or kFailureExit after the
// report (events.shd is then the old one, whole).
int ReplaceSchedule();
