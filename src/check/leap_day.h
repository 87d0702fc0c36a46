// The wall clock's 29 February against the scheduler's 365-day calendar:
// the calendar counts 29 February as 1 March, so that calendar day comes on
// two wall-clock days, and its runs come on the first of them.
#pragma once

#include "check/schedule_lines.h"

// A year of the wall clock that has a 29 February.
bool IsLeapYear(int year);

// Whether a run at `run` (a calendar moment) comes on the wall clock's
// 29 February: it falls on the calendar's 1 March of a leap year, and `now`
// (as the clock gives it) is not that 1 March already, when the runs of the
// day left come on it.
bool ComesOnFebruary29(const Moment& run, const Moment& now);

struct LeapDayRuns {
  int year = 0;   // of the 29 February
  int count = 0;  // the entry's runs on the calendar's 1 March, at most 1440
  Moment first;   // the first of them
};

// The entry's runs on the calendar's 1 March of the next leap year, when
// that day begins within a year of `now` (or has begun; a run due now is
// not counted among them): false when there is no such day or the entry
// has no run on it.
bool RunsOnNextLeapDay(const ScheduleEntry& e, const Moment& now, LeapDayRuns* out);
