#include "check/leap_day.h"

#include "check/describe.h"

namespace {

constexpr int64_t kDay = 1440;

Moment FirstOfMarch(int year) {
  return Moment{CalendarDate{1, 3, static_cast<uint16_t>(year), 0}, ClockTime{0, 0, 0, 0}};
}

// The entry's first run on the calendar's 1 March of `year` or after it,
// on its grid of start and period.
bool FirstRunFromMarch(const ScheduleEntry& e, int year, Moment* run) {
  *run = StartOf(e);
  if (MinuteOf(*run) >= MinuteOf(FirstOfMarch(year))) return true;
  if (!HasPeriod(e)) return false;
  // Reschedule moves it after "now": the minute before that day.
  CalendarDate before = {28, 2, static_cast<uint16_t>(year), 0};
  ClockTime lastMinute = {23, 59, 0, 0};
  Reschedule(run->date, run->time, e.periodMinutes, e.periodMonths, before, lastMinute);
  return true;
}

// The clock's 1 March of `year`: the calendar day of 29 February again.
bool OnFirstOfMarch(const Moment& now, int year) {
  return now.date.day == 1 && now.date.month == 3 && now.date.year == year;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

bool ComesOnFebruary29(const Moment& run, const Moment& now) {
  Moment m = Normalised(run);
  return m.date.day == 1 && m.date.month == 3 && IsLeapYear(m.date.year) && !OnFirstOfMarch(now, m.date.year);
}

bool RunsOnNextLeapDay(const ScheduleEntry& e, const Moment& now, LeapDayRuns* out) {
  for (int year = now.date.year; year <= now.date.year + 1; ++year) {
    if (!IsLeapYear(year)) continue;
    int64_t dayStart = MinuteOf(FirstOfMarch(year));
    if (MinuteOf(now) >= dayStart + kDay || dayStart - MinuteOf(now) > 365 * kDay || OnFirstOfMarch(now, year))
      continue;
    Moment run;
    if (!FirstRunFromMarch(e, year, &run)) return false;
    *out = LeapDayRuns{year, 0, Normalised(run)};
    while (MinuteOf(run) < dayStart + kDay && out->count < kDay) {
      ++out->count;
      if (!HasPeriod(e)) break;
      Advance(run.date, run.time, e.periodMinutes, e.periodMonths);
    }
    return out->count > 0;
  }
  return false;
}
