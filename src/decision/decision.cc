#include "decision/decision.h"

#include <string.h>
#include <strings.h>

#include "os/environment.h"
#include "os/text.h"
#include "schedule/entry_writer.h"

namespace {

// Expands one name of the entry, read in the code page first where its line
// is; false, with the reading marked unusable, when it cannot be used.
bool Resolve(const char* written, char* out, bool semaphore, ScanReading* r) {
  char read[kFileNameSize];
  if (r->entry.codePage && written[0]) {
    if (!os::CodePageToUtf8(written, read, sizeof read)) {
      r->refusal = NameRefusal{NameRefusal::CodePageTooLong, ""};
      r->unusableSemaphore = semaphore;
      return false;
    }
    written = read;
  }
  if (ExpandName(written, out, &r->refusal)) return true;
  r->unusableSemaphore = semaphore;
  return false;
}

}  // namespace

LineVerdict ReadScanLine(const ScheduleLine& line, const Moment& now, ScanReading* r) {
  if (IsCommentLine(line.text)) return r->verdict = LineVerdict::Comment;
  r->parse = ParseLine(line, &r->entry, &r->detail);
  if (r->parse != ParseOk) return r->verdict = LineVerdict::Malformed;
  r->entry.codePage = os::NonUtf8InCodePage() && !os::IsUtf8(line.text, static_cast<size_t>(line.length));
  // Resolved in the scan, so that an entry whose names cannot be used is
  // told of, and passed over, before anything is taken for it.
  if (!Resolve(r->entry.semaphore, r->names.semaphore, true, r) ||
      !Resolve(r->entry.condition, r->names.condition, false, r))
    return r->verdict = LineVerdict::Unusable;
  r->overdue = OverdueMinutes(now.date, now.time, r->entry.startDate, r->entry.startTime);
  return r->verdict = LineVerdict::Entry;
}

bool HeldBack(const ResolvedNames& names, World& world) {
  const char* c = names.condition;
  return c[0] != '\0' && world.ConditionMatches(c) && !world.BreakStaleSemaphore(c);
}

int WrittenBack(const ScheduleEntry& entry, const Moment& now, char* line) {
  ScheduleEntry next = entry;
  if (HasPeriod(next))
    Reschedule(next.startDate, next.startTime, next.periodMinutes, next.periodMonths, now.date, now.time);
  return FormatEntry(next, line);
}

bool Chooses(int64_t overdue, int64_t bestOverdue, const Stalls& stalls, const char* line) {
  if (overdue <= bestOverdue) return false;
  for (const std::string& passed : stalls.passedOver)
    if (passed == line) return false;
  return true;
}

int ScanForChoice(LineSource& lines, const Moment& now, const Stalls& stalls, World& world, ScanListener& listener,
                  bool everyDue, Choice* choice) {
  *choice = Choice();
  ScheduleLine line;
  ScanReading r;
  char written[kLineSize];
  for (size_t index = 0;; ++index) {
    int got = lines.Next(&line);
    if (got <= 0) return got;
    LineVerdict verdict = ReadScanLine(line, now, &r);
    if (verdict == LineVerdict::Malformed || verdict == LineVerdict::Unusable) listener.Unread(index, line, r);
    if (verdict != LineVerdict::Entry) continue;
    bool candidate = Chooses(r.overdue, choice->overdue, stalls, line.text);
    if (!candidate && !(everyDue && r.overdue >= 0)) continue;
    int length = WrittenBack(r.entry, now, written);
    if (length < 0) {
      listener.TooLongOnceWritten(index, line, r);
      continue;
    }
    if (HeldBack(r.names, world)) {
      listener.Held(index, line, r);
      continue;
    }
    if (!candidate) continue;
    choice->found = true;
    choice->index = index;
    choice->overdue = r.overdue;
    choice->entry = r.entry;
    choice->names = r.names;
    KeepLine(line, &choice->line);
    memcpy(choice->written, written, static_cast<size_t>(length) + 1);
    choice->writtenLength = length;
  }
}

namespace {

// The entry's own semaphore, also when the condition names its file another
// way ("./job.sem" for "job.sem"), never holds it back.
bool OwnSemaphore(const ResolvedNames& names, World& world) {
  if (strcasecmp(names.condition, names.semaphore) == 0) return true;
  return names.semaphore[0] != '\0' && world.SameFile(names.condition, names.semaphore);
}

}  // namespace

Recheck TakeAndRecheck(const ScheduleEntry& entry, const ResolvedNames& names, World& world) {
  if (names.semaphore[0] != '\0' && !world.TakeSemaphore(entry, names.semaphore)) return Recheck::SemaphoreTaken;
  if (names.condition[0] != '\0' && world.Exists(names.condition) && !OwnSemaphore(names, world))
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
