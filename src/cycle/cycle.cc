#include "cycle/cycle.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "action/dispatch.h"
#include "action/semaphore.h"
#include "calendar/calendar.h"
#include "commit/commit.h"
#include "cycle/line_report.h"
#include "cycle/startup.h"
#include "decision/decision.h"
#include "os/clock.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/process.h"
#include "report/report.h"
#include "schedule/line_reader.h"
#include "trust/trust.h"

namespace {

constexpr int kNextCycle = -1;
constexpr int kStalled = -2;  // next cycle, but nothing was run
constexpr int kStopped = -3;  // a stop signal came: no further cycle

// The main thread's state of the run and of the current cycle.
struct Run {
  char home[PATH_MAX] = {};
  ReportContext report;  // the log, and the cycle's clock reading

  // Per cycle.
  os::Handle schedule = os::kNoHandle;
  LineReader reader;
  ScheduleLine line;
  int64_t bestOverdue = -1;
  ScheduleEntry chosen = {};  // as written
  ResolvedNames names;        // the chosen entry's, as this run uses them
  ChosenLine chosenLine;
  char written[kLineSize];    // the chosen entry's line as it is written back
  int writtenLength = 0;
  TakenSemaphore semaphore;

  Stalls stalls;
  int staleRetries = 0;
};

// The decisions' view of the files: the real ones, each directory that a
// pattern names listed once in this cycle's scan. A condition file that is
// a semaphore left by a holder gone from this machine holds nothing back:
// it is broken. Semaphores are taken for the cycle's chosen entry.
class FileSystem final : public World {
 public:
  explicit FileSystem(Run& run) : run_(run) {}
  bool ConditionMatches(const char* condition) override {
    return os::AnyMatch(condition, listings_) && !BreakStaleSemaphore(condition, run_.report);
  }
  bool Exists(const char* name) override { return os::Exists(name); }
  bool TakeSemaphore(const ScheduleEntry& entry, const char* semaphore) override {
    return ::TakeSemaphore(entry, semaphore, run_.report, &run_.semaphore);
  }

 private:
  Run& run_;
  os::DirectoryListings listings_;
};

void CloseSchedule(Run& run) {
  if (run.schedule == os::kNoHandle) return;
  os::CloseFile(run.schedule);
  run.schedule = os::kNoHandle;
}

int Fail(Run& run) {
  ReleaseSemaphore(run.semaphore);  // its action will not run now
  CloseSchedule(run);
  CloseLogFile(run.report.log);
  return kFailureExit;
}

void ReadClock(Run& run) {
  os::DateTime t = os::CurrentDateTime();
  run.report.date = CalendarDate{static_cast<uint8_t>(t.day), static_cast<uint8_t>(t.month),
                                 static_cast<uint16_t>(t.year), static_cast<uint8_t>(t.weekday)};
  run.report.time = ClockTime{static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
                              static_cast<uint8_t>(t.second), static_cast<uint8_t>(t.hundredths)};
}

// Finds the first most overdue entry that no condition holds back and
// that can be written back: 0, or -1 when a block of the schedule could not
// be read. Every line is read and checked; a condition is tested only for
// an entry that would be chosen otherwise.
int Scan(Run& run, World& world) {
  run.reader.Reset(run.schedule);
  Moment now{run.report.date, run.report.time};
  ScanReading r;
  char written[kLineSize];
  for (;;) {
    int read = run.reader.Read(&run.line);
    if (read <= 0) return read;
    const ScheduleLine& line = run.line;
    LineVerdict verdict = ReadScanLine(line, now, &r);
    if (verdict == LineVerdict::Malformed || verdict == LineVerdict::Unusable)
      ReportUnreadLine(run.report, line, r, line.offset == 0);
    if (verdict != LineVerdict::Entry || !Chooses(r.overdue, run.bestOverdue, run.stalls, line.text)) continue;
    int length = WrittenBack(r.entry, now, written);
    if (length < 0) {
      ReportLineTooLong(run.report, line.text);
      continue;
    }
    if (HeldBack(r.names, world)) continue;
    run.bestOverdue = r.overdue;
    run.chosen = r.entry;
    run.names = r.names;
    KeepLine(line, &run.chosenLine);
    memcpy(run.written, written, static_cast<size_t>(length) + 1);
    run.writtenLength = length;
  }
}

int RunCycle(Run& run) {
  os::CollectEndedChildren();  // nothing of ours is held between cycles
  ReadClock(run);  // first, so that a failure to open is stamped too
  run.schedule = OpenSchedule();
  if (run.schedule == os::kNoHandle) {
    ReportScheduleUnavailable(run.report, errno);
    return Fail(run);
  }
  // Root runs every command of the schedule as root: not one that another
  // user could have written. Judged each cycle, on the file it reads.
  std::string why;
  if (os::EffectiveUser() == 0 && JudgeOpenSchedule(run.schedule, run.home, &why) != Distrust::None) {
    ReportScheduleDistrusted(run.report, why.c_str());
    return Fail(run);
  }
  run.bestOverdue = -1;
  FileSystem world(run);
  int scanned = Scan(run, world);
  if (scanned != 0 && os::IsStale(errno) && run.staleRetries++ < 3) {
    CloseSchedule(run);  // replaced on another machine while we read it
    return kNextCycle;
  }
  if (scanned != 0) {
    ReportScheduleUnreadable(run.report);
    return Fail(run);
  }
  run.staleRetries = 0;  // counted per cycle, not per run
  CloseSchedule(run);
  if (run.bestOverdue < 0) {
    RemoveLeftoverTemporary();
    // Detached actions and their watchers are not waited for: they go on
    // after the run, which ends now.
    os::CollectEndedChildren();
    return 0;
  }
  if (os::StopSignal() != 0) return kStopped;  // nothing is taken yet

  const ScheduleEntry& entry = run.chosen;
  switch (TakeAndRecheck(entry, run.names, world)) {
    case Recheck::Go:
      break;
    case Recheck::SemaphoreTaken:  // reported as it was tried
      return kStalled;
    case Recheck::ConditionHolds:
      ReleaseSemaphore(run.semaphore);
      return kStalled;
  }
  const char* line = run.written;
  int length = run.writtenLength;
  // A waited action's new start is committed only once it has ended, so a
  // crash meanwhile lets it run again; but its commit is made ready now, so
  // a full disk stops it from starting, never from being committed. Other
  // actions commit first: a detached action may end, and its semaphore go,
  // at once.
  bool waited = entry.mode == ModeShellWait || entry.mode == ModeProgramWait;
  ReadyChange ready;
  CommitResult before = waited ? PrepareChange(run.report, run.chosenLine, line, length, &ready)
                               : CommitChange(run.report, run.chosenLine, line, length);
  if (before == CommitResult::Failed) return Fail(run);
  if (before == CommitResult::LineGone) {
    // Another scheduler or a hand edit changed this entry since the scan;
    // the next scan sees the change. Counted as a stall all the same, so
    // nothing can make the cycles spin on it.
    ReleaseSemaphore(run.semaphore);
    return kStalled;
  }
  ReportEvent(run.report, entry.actionText);
  if (entry.mode == ModeExitCode) {
    run.semaphore = TakenSemaphore();  // it stays for the caller
    return entry.exitCode;
  }
  RunAction(entry, run.report, run.semaphore);
  GoHome(run.home);
  if (!waited) {
    // A watcher has it now; one whose action could not start is given up.
    ReleaseSemaphore(run.semaphore);
    return kNextCycle;
  }
  CommitResult after = CommitReady(run.report, run.chosenLine, line, length, ready);
  // Released only after the commit that advanced its entry, so nobody sees
  // the entry due and free in between.
  ReleaseSemaphore(run.semaphore);
  if (after == CommitResult::Failed) return Fail(run);
  return kNextCycle;
}

}  // namespace

int RunScheduler(int argc, char** argv) {
  Run run;
  if (FindHome(argc > 0 ? argv[0] : nullptr, run.home, sizeof run.home) != 0) {
    ReportNoHome();
    return kFailureExit;
  }
  if (argc > 1) run.report.log = OpenLogFile(argv[1]);
  os::CatchStopSignals();
  for (;;) {
    // A signal ends the run between cycles, never inside one.
    int result = os::StopSignal() != 0 ? kStopped : RunCycle(run);
    if (result == kStopped || (result == 0 && os::StopSignal() != 0)) {
      ReadClock(run);
      ReportStopped(run.report, os::StopSignal());
      CloseLogFile(run.report.log);
      return kFailureExit;
    }
    if (result == 0) CloseLogFile(run.report.log);
    if (result == kStalled) {
      if (NoteStall(run.stalls, run.chosenLine.text) == StallStep::PassOver)
        ReportPassedOver(run.report, run.chosen.actionText);
      else
        os::SleepMilliseconds(kStalledPauseMilliseconds);
    } else if (result == kNextCycle) {
      NoteProgress(run.stalls);
    } else {
      return result;
    }
  }
}
