// The scheduler's decisions, in one place for the cycle and for the dry run
// of sched-check, so that the two never tell different stories: how the scan
// reads a line and which entry it chooses, whether a chosen entry may go on
// once its semaphore is taken, and when an entry that makes no progress is
// passed over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "action/expand.h"
#include "calendar/calendar.h"
#include "schedule/entry.h"
#include "schedule/entry_parser.h"
#include "schedule/line_reader.h"

// The exit code of a run that ends on a failure.
constexpr int kFailureExit = 255;

// Cycles that take or give up a semaphore without running anything pause
// this long before the next, and an entry that makes no progress this many
// cycles in a row is passed over for the rest of the run, so the run ends.
constexpr int kStalledPauseMilliseconds = 500;
constexpr int kStalledCyclesBeforePassingOver = 10;

// What a run makes of an entry's names: its semaphore and condition with
// their %NAME% references expanded. The entry itself keeps them as written,
// and is written back so: the names a run resolves are its own.
struct ResolvedNames {
  char semaphore[kFileNameSize] = "";
  char condition[kFileNameSize] = "";
};

// What the decisions ask of the files around the schedule. The cycle asks
// the file system; the dry run a picture of it in which nothing is made.
class World {
 public:
  // The scan's test: some file matches the (expanded) condition that is
  // neither a directory nor hidden. It only looks.
  virtual bool ConditionMatches(const char* condition) = 0;
  // A file of exactly this name that is a semaphore whose holder is gone
  // from this machine is broken (removed, with a report): true when it was.
  virtual bool BreakStaleSemaphore(const char* name) = 0;
  // The re-check's test: an entry of exactly this name exists, of any kind.
  virtual bool Exists(const char* name) = 0;
  // The two names mean one file, however each is spelled ("./job.sem" and
  // "job.sem"; on Windows also "JOB.SEM"); it only looks.
  virtual bool SameFile(const char* a, const char* b) = 0;
  // Takes the (expanded) semaphore for the entry's action, which is made
  // ready to run (held) first; false when it cannot be had.
  virtual bool TakeSemaphore(const ScheduleEntry& entry, const char* semaphore) = 0;

 protected:
  ~World() = default;
};

enum class LineVerdict {
  Comment,    // a comment or blank line: not parsed, not reported
  Malformed,  // not an entry: `parse` and `detail` say why
  Unusable,   // an entry whose semaphore or condition cannot be used once expanded
  Entry,      // an entry the scan may choose, unless its condition holds it back
};

// One line as the scan reads it.
struct ScanReading {
  LineVerdict verdict = LineVerdict::Comment;
  int parse = ParseOk;
  ParseDetail detail;
  bool unusableSemaphore = false;  // Unusable: the semaphore (else the condition)
  NameRefusal refusal;             // Unusable: why
  ScheduleEntry entry;             // as written
  ResolvedNames names;             // Entry
  int64_t overdue = 0;             // Entry: minutes its start lies before `now`
};

// Reads one line as the scan does: parses it, expands its names, and for an
// entry works out how overdue it is at `now`.
LineVerdict ReadScanLine(const ScheduleLine& line, const Moment& now, ScanReading* reading);

// The scan's test of an entry it read: a file matching its (expanded)
// condition holds it back; an entry without a condition is never held. A
// condition that is a semaphore left by a holder gone from this machine
// holds nothing back: it is broken. The scan asks only about an entry it
// would choose otherwise, the only kind whose answer can change the choice.
bool HeldBack(const ResolvedNames& names, World& world);

// The line an entry is written back as once it has run at `now`, into
// `line` (kLineSize bytes): its start moved on to after that minute (an
// entry without a period keeps it, and is commented out). Its length with
// the CR LF, or -1 when it would be too long for the reader to read whole
// again: such an entry is never run, as no later run could read its line
// as it was written.
int WrittenBack(const ScheduleEntry& entry, const Moment& now, char* line);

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

// Where a scan's lines come from: the schedule file, or a picture of it.
class LineSource {
 public:
  // The next line into *line: 1, 0 after the last, -1 when it could not be read.
  virtual int Next(ScheduleLine* line) = 0;

 protected:
  ~LineSource() = default;
};

// What a scan tells of a line it cannot use or passes over; `index` counts
// lines from 0.
class ScanListener {
 public:
  // Not an entry, or one whose names cannot be used (Malformed, Unusable).
  virtual void Unread(size_t index, const ScheduleLine& line, const ScanReading& reading) = 0;
  // An entry whose line would be too long once written back: never chosen.
  virtual void TooLongOnceWritten(size_t index, const ScheduleLine& line, const ScanReading& reading) = 0;
  // An entry its condition holds back.
  virtual void Held(size_t index, const ScheduleLine& line, const ScanReading& reading) = 0;

 protected:
  ~ScanListener() = default;
};

// The entry a scan chose.
struct Choice {
  bool found = false;
  size_t index = 0;         // of its line
  int64_t overdue = -1;
  ScheduleEntry entry = {};  // as written
  ResolvedNames names;       // as the run uses them
  ChosenLine line;           // where it stood, and its bytes
  char written[kLineSize];   // its line as it is written back, CR LF ended
  int writtenLength = 0;
};

// A cycle's scan: reads every line of `lines` and chooses the first most
// overdue entry (Chooses) that can be written back (WrittenBack) and that
// no condition holds back (HeldBack), testing those two only for an entry
// that would be chosen otherwise, or, with `everyDue`, for every due entry
// (which a dry run tells of; the choice is the same). 0, or -1 when a line
// could not be read.
int ScanForChoice(LineSource& lines, const Moment& now, const Stalls& stalls, World& world, ScanListener& listener,
                  bool everyDue, Choice* choice);

enum class Recheck {
  Go,                // the semaphore (if any) is held and the condition still clear
  SemaphoreTaken,    // the semaphore could not be had
  ConditionHolds,    // the exact-name check sees the condition: the caller gives the semaphore up
};

// For the chosen entry: takes its semaphore, then tests its condition again
// by its exact name, which also sees a directory or hidden file the scan
// passes over; the entry's own semaphore does not count (names compared
// without regard to ASCII case, or naming one file, os::FileKey).
Recheck TakeAndRecheck(const ScheduleEntry& entry, const ResolvedNames& names, World& world);

enum class StallStep {
  Pause,     // wait kStalledPauseMilliseconds, then the next cycle
  PassOver,  // the entry is passed over; the next cycle at once
};

// A cycle chose the entry on `line` and ran nothing.
StallStep NoteStall(Stalls& stalls, const char* line);

// A cycle ran an entry: stalls are counted afresh.
void NoteProgress(Stalls& stalls);
