#include "cycle/cycle.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "action/dispatch.h"
#include "action/expand.h"
#include "action/semaphore.h"
#include "action/watcher.h"
#include "calendar/calendar.h"
#include "commit/commit.h"
#include "cycle/startup.h"
#include "os/clock.h"
#include "os/files.h"
#include "os/process.h"
#include "report/report.h"
#include "schedule/entry_parser.h"
#include "schedule/entry_writer.h"
#include "schedule/line_reader.h"

namespace {

constexpr int kNextCycle = -1;
constexpr int kStalled = -2;  // next cycle, but nothing was run

// The main thread's state of the run and of the current cycle.
struct Run {
  char home[PATH_MAX] = {};
  ReportContext report;  // the log, and the cycle's clock reading

  // Per cycle.
  os::Handle schedule = os::kNoHandle;
  LineReader reader;
  int64_t bestOverdue = -1;
  ScheduleEntry chosen = {};
  ChosenLine chosenLine;

  // Entries that made no progress cycle after cycle, by their line.
  std::string stalledLine;
  int stalledCycles = 0;
  std::vector<std::string> passedOver;
  int staleRetries = 0;
};

bool IsPassedOver(const Run& run, const char* line) {
  for (const std::string& l : run.passedOver)
    if (l == line) return true;
  return false;
}

void CloseSchedule(Run& run) {
  if (run.schedule == os::kNoHandle) return;
  os::CloseFile(run.schedule);
  run.schedule = os::kNoHandle;
}

int Fail(Run& run) {
  CloseSchedule(run);
  CloseLogFile(run.report.log);
  return kFailureExit;
}

void ReadClock(Run& run) {
  os::DateTime t = os::CurrentDateTime();
  run.report.date = CalendarDate{static_cast<uint8_t>(t.day), static_cast<uint8_t>(t.month), static_cast<uint16_t>(t.year),
                         static_cast<uint8_t>(t.weekday)};
  run.report.time = ClockTime{static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute), static_cast<uint8_t>(t.second),
                    static_cast<uint8_t>(t.hundredths)};
}

// Finds the first most overdue entry that no condition holds back: 0, or -1
// when a block of the schedule could not be read.
int Scan(Run& run) {
  ResetReader(run.reader, run.schedule);
  ScheduleEntry entry;
  os::DirectoryListings listings;  // for this scan only
  for (;;) {
    int length = ReadLine(run.reader);
    if (length < 0) return -1;
    if (length == 0) return 0;
    char* line = run.reader.line;
    if (IsCommentLine(line)) continue;
    if (ParseEntry(line, &entry) != ParseOk) {
      ReportMalformedLine(line);
      continue;
    }
    // An empty condition expands to itself: most entries have none.
    if (entry.condition[0] != '\0' && !ExpandEnvironment(entry.condition, kFileNameSize)) {
      ReportMalformedLine(line);
      continue;
    }
    if (entry.condition[0] != '\0' && os::AnyMatch(entry.condition, listings)) continue;
    int64_t overdue = OverdueMinutes(run.report.date, run.report.time, entry.startDate, entry.startTime);
    if (overdue <= run.bestOverdue) continue;
    if (!run.passedOver.empty() && IsPassedOver(run, line)) continue;
    run.bestOverdue = overdue;
    run.chosen = entry;
    KeepLine(run.reader, &run.chosenLine);
  }
}

int RunCycle(Run& run) {
  run.schedule = OpenSchedule();
  if (run.schedule == os::kNoHandle) {
    ReportScheduleUnavailable();
    return Fail(run);
  }
  ReadClock(run);
  run.bestOverdue = -1;
  int scanned = Scan(run);
  if (scanned != 0 && errno == ESTALE && run.staleRetries++ < 3) {
    CloseSchedule(run);  // replaced on another machine while we read it
    return kNextCycle;
  }
  if (scanned != 0) {
    ReportScheduleUnreadable();
    return Fail(run);
  }
  run.staleRetries = 0;  // counted per cycle, not per run
  CloseSchedule(run);
  if (run.bestOverdue < 0) {
    RemoveLeftoverTemporary();
    CloseLogFile(run.report.log);
    WaitForOneChild();
    return 0;
  }

  ScheduleEntry& entry = run.chosen;
  if (entry.semaphore[0] != '\0') {
    // A name that does not fit once expanded is not taken cut.
    if (!ExpandEnvironment(entry.semaphore, kFileNameSize)) {
      ReportSemaphoreNotTaken(run.report, entry.semaphore);
      return kStalled;
    }
    if (!TakeSemaphore(entry.semaphore, run.report)) return kStalled;
  }
  if (ConditionBlocks(entry)) {
    ReleaseSemaphore(entry);
    return kStalled;
  }
  if (HasPeriod(entry))
    Reschedule(entry.startDate, entry.startTime, entry.periodMinutes, entry.periodMonths, run.report.date, run.report.time);

  char line[kLineSize];
  int length = FormatEntry(entry, line);
  if (length < 0) {
    ReportLineTooLong(run.chosenLine.text);
    return Fail(run);  // a semaphore taken in a cycle that fails here stays
  }
  // A waited action's new start is committed only once it has ended, so a
  // crash meanwhile lets it run again; but events.tmp is written now, so a
  // full disk still stops it from starting. Other actions commit first: a
  // detached action may end, and its semaphore go, at once.
  bool waited = entry.mode == ModeShellWait || entry.mode == ModeProgramWait;
  CommitResult before = CommitChange(run.report, run.chosenLine, line, length, !waited);
  if (before == CommitResult::Failed) return Fail(run);
  if (before == CommitResult::LineGone) {
    // Another scheduler or a hand edit changed this entry since the scan;
    // the next scan sees the change. Counted as a stall all the same, so
    // nothing can make the cycles spin on it.
    ReleaseSemaphore(entry);
    return kStalled;
  }
  ReportEvent(run.report, entry.actionText);
  if (entry.mode == ModeExitCode) return entry.exitCode;  // the semaphore stays for the caller
  RunAction(entry, run.report);
  GoHome(run.home);
  if (!waited) return kNextCycle;
  CommitResult after = CommitChange(run.report, run.chosenLine, line, length, true);
  // Released only after the commit that advanced its entry, so nobody sees
  // the entry due and free in between.
  ReleaseSemaphore(entry);
  if (after == CommitResult::Failed) return Fail(run);
  return kNextCycle;
}

// A semaphore that is never free, or a condition only the re-check sees,
// would make the cycles repeat without end: pause between such cycles, and
// pass over an entry that keeps stalling, so other entries run and the run ends.
void NoteStall(Run& run) {
  const char* line = run.chosenLine.text;
  if (run.stalledLine == line) {
    ++run.stalledCycles;
  } else {
    run.stalledLine = line;
    run.stalledCycles = 1;
  }
  if (run.stalledCycles >= kStalledCyclesBeforePassingOver) {
    run.passedOver.push_back(run.stalledLine);
    ReportPassedOver(run.report, run.chosen.actionText);
    run.stalledLine.clear();
    run.stalledCycles = 0;
    return;
  }
  os::SleepMilliseconds(kStalledPauseMilliseconds);
}

}  // namespace

int RunScheduler(int argc, char** argv) {
  Run run;
  if (FindHome(argc > 0 ? argv[0] : nullptr, run.home, sizeof run.home) != 0) {
    ReportNoHome();
    return kFailureExit;
  }
  if (argc > 1) run.report.log = OpenLogFile(argv[1]);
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
