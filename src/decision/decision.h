// The scheduler's decisions, in one place for the cycle and for the dry run
// of sched-check, so that the two never tell different stories: how the scan
// reads a line and which entry it chooses, whether a chosen entry may go on
// once its semaphore is taken, and when an entry that makes no progress is
// passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "schedule/entry.h"

// The exit code of a run that ends on a failure.
constexpr int kFailureExit = 255;

// Cycles that take or give up a semaphore without running anything pause
// this long before the next, and an entry that makes no progress this many
// cycles in a row is passed over for the rest of the run, so the run ends.
constexpr int kStalledPauseMilliseconds = 500;
constexpr int kStalledCyclesBeforePassingOver = 10;

// What the decisions ask of the files around the schedule. The cycle asks
// the file system; the dry run a picture of it in which nothing is made.
class World {
 public:
  // The scan's test: some file matches the (expanded) condition that is
  // neither a directory nor hidden.
  virtual bool ConditionMatches(const char* condition) = 0;
  // The re-check's test: an entry of exactly this name exists, of any kind.
  virtual bool Exists(const char* name) = 0;
  // Takes the (expanded) semaphore; false when it cannot be had.
  virtual bool TakeSemaphore(const char* semaphore) = 0;

 protected:
  ~World() = default;
};

enum class LineVerdict {
  Comment,    // a comment or blank line: not parsed, not reported
  Malformed,  // not an entry, or its condition does not fit once expanded
  Entry,      // an entry the scan may choose, unless its condition holds it back
};

// Reads one line as the scan does: parses it into *entry and expands its
// condition, and for an entry sets *overdue, the minutes its start lies
// before `now`. A malformed line is left as the report shows it (cut at its
// first ';' where the parser cut it).
LineVerdict ReadScanLine(char* line, ScheduleEntry* entry, const Moment& now, int64_t* overdue);

// The scan's test of an entry it read: a file matching its (expanded)
// condition holds it back; an entry without a condition is never held. The
// scan asks only about an entry it would choose otherwise, the only kind
// whose answer can change the choice.
bool HeldBack(const ScheduleEntry& entry, World& world);

// Entries that made no progress cycle after cycle, by their line.
struct Stalls {
  std::string line;  // the entry stalling now
  int cycles = 0;    // in a row
  std::vector<std::string> passedOver;  // never chosen again in this run
};

// Whether a candidate `overdue` minutes overdue, on `line`, takes the place
// of the best one so far (`bestOverdue`, -1 while there is none): the first
// of the most overdue due entries is chosen, never one passed over.
bool Chooses(int64_t overdue, int64_t bestOverdue, const Stalls& stalls, const char* line);

enum class Recheck {
  Go,                // the semaphore (if any) is held and the condition still clear
  SemaphoreTooLong,  // the semaphore would not fit once expanded: not taken
  SemaphoreTaken,    // the semaphore could not be had
  ConditionHolds,    // the exact-name check sees the condition: the caller gives the semaphore up
};

// For the chosen entry: expands and takes its semaphore, then tests its
// condition again by its exact name, which also sees a directory or hidden
// file the scan passes over; the entry's own semaphore does not count
// (names compared without regard to ASCII case).
Recheck TakeAndRecheck(ScheduleEntry& entry, World& world);

enum class StallStep {
  Pause,     // wait kStalledPauseMilliseconds, then the next cycle
  PassOver,  // the entry is passed over; the next cycle at once
};

// A cycle chose the entry on `line` and ran nothing.
StallStep NoteStall(Stalls& stalls, const char* line);

// A cycle ran an entry: stalls are counted afresh.
void NoteProgress(Stalls& stalls);
