#include "cycle/cycle.h"

#include <string.h>

#include <string>
#include <vector>

#include "action/dispatch.h"
#include "action/expand.h"
#include "action/semaphore.h"
#include "calendar/calendar.h"
#include "cycle/startup.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/process.h"
#include "report/report.h"
#include "schedule/entry_parser.h"
#include "schedule/rewrite.h"

namespace {

constexpr int kNextCycle = -1;
constexpr int kStalled = -2;  // next cycle, but nothing was run

struct Run {
  CycleState state;
  // Entries that made no progress cycle after cycle, by their line.
  std::string stalledLine;
  int stalledCycles = 0;
  std::vector<std::string> passedOver;
};

bool IsPassedOver(const Run& run, const char* line) {
  for (const std::string& l : run.passedOver)
    if (l == line) return true;
  return false;
}

void CloseSchedule(CycleState& s) {
  if (s.schedule == os::kNoHandle) return;
  os::CloseFile(s.schedule);
  s.schedule = os::kNoHandle;
}

int Fail(CycleState& s) {
  CloseSchedule(s);
  CloseLogFile(s);
  return kFailureExit;
}

void ReadClock(CycleState& s) {
  os::DateTime t = os::CurrentDateTime();
  s.today = CalendarDate{static_cast<uint8_t>(t.day), static_cast<uint8_t>(t.month), static_cast<uint16_t>(t.year),
                         static_cast<uint8_t>(t.weekday)};
  s.now = ClockTime{static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute), static_cast<uint8_t>(t.second),
                    static_cast<uint8_t>(t.hundredths)};
}

// Finds the first most overdue entry that no condition holds back: 0, or -1
// when a block of the schedule could not be read.
int Scan(Run& run) {
  CycleState& s = run.state;
  ResetReader(s.reader, s.schedule);
  ScheduleEntry entry;
  for (;;) {
    int length = ReadLine(s.reader);
    if (length < 0) return -1;
    if (length == 0) return 0;
    char* line = s.reader.line;
    if (IsCommentLine(line)) continue;
    if (ParseEntry(line, &entry) != ParseOk || !ExpandEnvironment(entry.condition, kFileNameSize)) {
      ReportMalformedLine(line);
      continue;
    }
    if (entry.condition[0] != '\0' && os::AnyMatch(entry.condition)) continue;
    int64_t overdue = OverdueMinutes(s.today, s.now, entry.startDate, entry.startTime);
    if (overdue <= s.bestOverdue) continue;
    if (!run.passedOver.empty() && IsPassedOver(run, line)) continue;
    s.bestOverdue = overdue;
    s.chosenOffset = s.reader.offset;
    s.chosenLength = s.reader.diskLength;
    s.chosen = entry;
    memcpy(s.chosenLine, line, static_cast<size_t>(length) + 1);
  }
}

int RunCycle(Run& run) {
  CycleState& s = run.state;
  s.schedule = os::OpenExisting(kScheduleName);
  if (s.schedule == os::kNoHandle) {
    ReportScheduleUnavailable();
    return Fail(s);
  }
  ReadClock(s);
  s.bestOverdue = -1;
  if (Scan(run) != 0) {
    ReportScheduleUnreadable();
    return Fail(s);
  }
  if (s.bestOverdue < 0) {
    CloseSchedule(s);
    os::RemoveFile(kTemporaryName);
    CloseLogFile(s);
    os::WaitAnyChild();
    return 0;
  }

  ScheduleEntry& entry = s.chosen;
  if (entry.semaphore[0] != '\0') {
    // A name that does not fit once expanded is not taken cut.
    if (!ExpandEnvironment(entry.semaphore, kFileNameSize)) {
      ReportSemaphoreNotTaken(s, entry.semaphore);
      CloseSchedule(s);
      return kStalled;
    }
    if (!TakeSemaphore(entry, s)) {
      CloseSchedule(s);
      return kStalled;
    }
  }
  if (ConditionBlocks(entry)) {
    ReleaseSemaphore(entry);
    CloseSchedule(s);
    return kStalled;
  }
  if (HasPeriod(entry))
    Reschedule(entry.startDate, entry.startTime, entry.periodMinutes, entry.periodMonths, s.today, s.now);

  // A semaphore taken in a cycle that fails here stays on the disk.
  if (RewriteSchedule(s) != 0) return Fail(s);
  CloseSchedule(s);
  ReportEvent(s, entry.actionText);
  if (entry.mode == ModeExitCode) {
    // The semaphore stays for the caller of the scheduler.
    if (ReplaceSchedule() != 0) return Fail(s);
    return entry.exitCode;
  }
  RunAction(entry, s);
  if (entry.mode == ModeShellWait || entry.mode == ModeProgramWait) ReleaseSemaphore(entry);
  if (ReplaceSchedule() != 0) return Fail(s);
  return kNextCycle;
}

// A semaphore that is never free, or a condition only the re-check sees,
// would make the cycles repeat without end: pause between such cycles, and
// pass over an entry that keeps stalling, so other entries run and the run ends.
void NoteStall(Run& run) {
  const char* line = run.state.chosenLine;
  if (run.stalledLine == line) {
    ++run.stalledCycles;
  } else {
    run.stalledLine = line;
    run.stalledCycles = 1;
  }
  if (run.stalledCycles >= kStalledCyclesBeforePassingOver) {
    run.passedOver.push_back(run.stalledLine);
    ReportPassedOver(run.state, run.state.chosen.actionText);
    run.stalledLine.clear();
    run.stalledCycles = 0;
    return;
  }
  os::SleepMilliseconds(kStalledPauseMilliseconds);
}

}  // namespace

int RunScheduler(int argc, char** argv) {
  Run run;
  CycleState& s = run.state;
  if (FindHome(argc > 0 ? argv[0] : nullptr, s) != 0) {
    ReportNoHome();
    return kFailureExit;
  }
  if (argc > 1) OpenLogFile(argv[1], s);
  for (;;) {
    int result = RunCycle(run);
    if (result == kStalled) {
      NoteStall(run);
    } else if (result == kNextCycle) {
      run.stalledCycles = 0;
      run.stalledLine.clear();
    } else {
      return result;
    }
  }
}
