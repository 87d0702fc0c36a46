// The coming runs of every entry, as the scheduler's calendar counts them.
#pragma once

#include <vector>

#include "check/schedule_lines.h"

struct NextRun {
  size_t line = 0;      // index into Schedule::lines
  Moment at;            // when it runs, the scheduler started every minute
  bool now = false;     // due already: it runs at the next start
  int64_t overdue = 0;  // minutes, for a run that is due now
};

// The first run of an entry and the start it then gets: a start in the
// past runs now and moves to its first occurrence after now (Reschedule);
// a start ahead runs then. `*then` is empty (false) for a one-shot entry.
NextRun FirstRun(const ScheduleEntry& e, const Moment& now, Moment* then, bool* hasThen);

// Up to `count` runs of every entry from `now` on, in the order the
// scheduler runs them: by time, then most overdue, then nearest the top.
std::vector<NextRun> NextRuns(const Schedule& schedule, const Moment& now, int count);
