#include "decision/decision.h"

#include <strings.h>

#include "action/expand.h"
#include "schedule/entry_parser.h"

LineVerdict ReadScanLine(char* line, ScheduleEntry* entry, const Moment& now, int64_t* overdue) {
  if (IsCommentLine(line)) return LineVerdict::Comment;
  if (ParseEntry(line, entry) != ParseOk) return LineVerdict::Malformed;
  // An empty condition expands to itself: most entries have none.
  char* condition = entry->condition;
  if (condition[0] != '\0' && !ExpandEnvironment(condition, kFileNameSize)) return LineVerdict::Malformed;
  *overdue = OverdueMinutes(now.date, now.time, entry->startDate, entry->startTime);
  return LineVerdict::Entry;
}

bool HeldBack(const ScheduleEntry& entry, World& world) {
  return entry.condition[0] != '\0' && world.ConditionMatches(entry.condition);
}

bool Chooses(int64_t overdue, int64_t bestOverdue, const Stalls& stalls, const char* line) {
  if (overdue <= bestOverdue) return false;
  for (const std::string& passed : stalls.passedOver)
    if (passed == line) return false;
  return true;
}

Recheck TakeAndRecheck(ScheduleEntry& entry, World& world) {
  if (entry.semaphore[0] != '\0') {
    // A name that does not fit once expanded is not taken cut.
    if (!ExpandEnvironment(entry.semaphore, kFileNameSize)) return Recheck::SemaphoreTooLong;
    if (!world.TakeSemaphore(entry.semaphore)) return Recheck::SemaphoreTaken;
  }
  if (entry.condition[0] != '\0' && world.Exists(entry.condition) &&
      strcasecmp(entry.condition, entry.semaphore) != 0)
    return Recheck::ConditionHolds;
  return Recheck::Go;
}

// A semaphore that is never free, or a condition only the re-check sees,
// would make the cycles repeat without end: they pause, and an entry that
// keeps stalling is passed over, so other entries run and the run ends.
StallStep NoteStall(Stalls& stalls, const char* line) {
  if (stalls.line == line) {
    ++stalls.cycles;
  } else {
    stalls.line = line;
    stalls.cycles = 1;
  }
  if (stalls.cycles < kStalledCyclesBeforePassingOver) return StallStep::Pause;
  stalls.passedOver.push_back(stalls.line);
  NoteProgress(stalls);
  return StallStep::PassOver;
}

void NoteProgress(Stalls& stalls) {
  stalls.line.clear();
  stalls.cycles = 0;
}
