/*
 * Works out when entries run by repeating the scheduler's own step, Reschedule, from each start.
 * FirstRun settles the first run and the start that follows it; NextRuns carries on from there per
 * entry, then merges all entries by sorting.
 */
#include "check/next_runs.h"

#include <algorithm>

NextRun FirstRun(const ScheduleEntry& e, const Moment& now, Moment* then, bool* hasThen) {
  NextRun run;
  Moment start = StartOf(e);
  run.overdue = MinuteOf(now) - MinuteOf(start);
  // A start equal to now is due, with overdue 0.
  run.now = run.overdue >= 0;
  run.at = run.now ? now : start;
  *hasThen = HasPeriod(e);
  if (*hasThen) {
    *then = start;
    // With now 10:00, a start at 09:00 and a period of 25 minutes, the entry runs at 10:00 and
    // then gets 10:15.
    Reschedule(then->date, then->time, e.periodMinutes, e.periodMonths, run.at.date, run.at.time);
  }
  return run;
}

std::vector<NextRun> NextRuns(const Schedule& schedule, const Moment& now, int count) {
  struct Keyed {
    NextRun run;
    // Sort keys: starts of 09:00 and 09:30 both run at 10:00, and the earlier goes first.
    int64_t minute, start;
  };
  std::vector<Keyed> all;
  for (size_t i = 0; i < schedule.lines.size(); ++i) {
    const CheckedLine& line = schedule.lines[i];
    if (line.kind != LineKind::Entry) continue;
    const ScheduleEntry& e = line.entry();
    Moment then;
    bool more;
    NextRun run = FirstRun(e, now, &then, &more);
    run.line = i;
    all.push_back(Keyed{run, MinuteOf(run.at), MinuteOf(StartOf(e))});
    for (int k = 1; k < count && more; ++k) {
      // Started at that minute, the scheduler runs it and moves it on again.
      NextRun next;
      next.line = i;
      next.at = then;
      all.push_back(Keyed{next, MinuteOf(then), MinuteOf(then)});
      // Changes then in place, so next.at must already hold its copy.
      Reschedule(then.date, then.time, e.periodMinutes, e.periodMonths, next.at.date, next.at.time);
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) {
    if (a.minute != b.minute) return a.minute < b.minute;
    if (a.start != b.start) return a.start < b.start;  // the earlier start is the more overdue
    return a.run.line < b.run.line;
  });
  std::vector<NextRun> runs;
  for (const Keyed& k : all) runs.push_back(k.run);
  return runs;
}
