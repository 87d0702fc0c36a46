#include "cycle/cycle.h"

#include <errno.h>
#include <limits.h>

#include <string>

#include "action/dispatch.h"
#include "action/semaphore.h"
#include "calendar/calendar.h"
#include "commit/commit.h"
#include "conditions/conditions.h"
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

// How a cycle ends, when the run goes on; 0 and up end the run with that code.
constexpr int kNextCycle = -1;
constexpr int kStalled = -2;  // next cycle, but nothing was run
constexpr int kStopped = -3;  // a stop signal came: no further cycle
constexpr int kGoOn = -4;     // within a cycle: its next step

// The main thread's state of the run and of the current cycle.
struct Run {
  char home[PATH_MAX] = {};
  ReportContext report;  // the log, and the stamp: the cycle's clock reading
  bool turnMissed = false;  // a stale semaphore's break failed: later ones do not wait for their turn

  // Per cycle.
  Moment now = {};  // the cycle's one clock reading
  os::Handle schedule = os::kNoHandle;
  LineReader reader;
  Choice choice;     // what the scan chose
  TakenSemaphore semaphore;
  ReadyChange ready;  // a waited action's change, made ready before it runs

  Stalls stalls;
  int staleRetries = 0;
};

// The decisions' view of the files: the real ones, each directory that a
// pattern names listed once in this cycle's scan.
class FileSystem final : public World {
 public:
  explicit FileSystem(Run& run) : run_(run) {}
  bool ConditionMatches(const char* condition) override { return AnyMatch(condition, listings_); }
  bool BreakStaleSemaphore(const char* name) override {
    return ::BreakStaleSemaphore(name, &run_.turnMissed, run_.report);
  }
  bool Exists(const char* name) override { return os::Exists(name); }
  bool SameFile(const char* a, const char* b) override { return os::SameFile(a, b); }
  // The semaphore's record names the process that is to run the action, so
  // that process is made (held, not started) before the file.
  bool TakeSemaphore(const ScheduleEntry& entry, const char* semaphore) override {
    TakenSemaphore& taken = run_.semaphore;
    taken = TakenSemaphore();
    return SemaphoreFree(semaphore, &run_.turnMissed, run_.report) &&
           HoldAction(entry, semaphore, run_.report, &taken) && CreateSemaphore(semaphore, run_.report, &taken);
  }

 private:
  Run& run_;
  DirectoryListings listings_;
};

// The schedule's lines, read from events.shd.
class ScheduleFile final : public LineSource {
 public:
  explicit ScheduleFile(LineReader& reader) : reader_(reader) {}
  int Next(ScheduleLine* line) override { return reader_.Read(line); }

 private:
  LineReader& reader_;
};

// What the scan tells, in every cycle.
class Reporter final : public ScanListener {
 public:
  explicit Reporter(const ReportContext& report) : report_(report) {}
  void Unread(size_t, const ScheduleLine& line, const ScanReading& r) override {
    ReportUnreadLine(report_, line, r, line.offset == 0);
  }
  void TooLongOnceWritten(size_t, const ScheduleLine& line, const ScanReading&) override {
    ReportLineTooLong(report_, line.text);
  }
  void Held(size_t, const ScheduleLine&, const ScanReading&) override {}

 private:
  const ReportContext& report_;
};

void CloseSchedule(Run& run) {
  if (run.schedule == os::kNoHandle) return;
  os::CloseFile(run.schedule);
  run.schedule = os::kNoHandle;
}

int Fail(Run& run) {
  DiscardChange(run.ready);
  ReleaseSemaphore(run.semaphore);  // its action will not run now
  CloseSchedule(run);
  CloseLogFile(run.report.log);
  return kFailureExit;
}

void ReadClock(Run& run) {
  os::DateTime t = os::CurrentDateTime();
  run.now = Moment{CalendarDate{static_cast<uint8_t>(t.day), static_cast<uint8_t>(t.month),
                                static_cast<uint16_t>(t.year), static_cast<uint8_t>(t.weekday)},
                   ClockTime{static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
                             static_cast<uint8_t>(t.second), static_cast<uint8_t>(t.hundredths)}};
  run.report.date = run.now.date;
  run.report.time = run.now.time;
}

// Opens events.shd; run as root, only one that no other user could have
// written: every command in it runs as root. Judged each cycle, on the very
// file the cycle reads. A network file system may lose an open file's
// status for good once another machine has replaced it (sshfs forgets the
// old file): the file now under the name is opened and judged then.
int OpenTrustedSchedule(Run& run) {
  constexpr int kReopens = 5;
  for (int reopened = 0;; ++reopened) {
    run.schedule = OpenSchedule();
    if (run.schedule == os::kNoHandle) {
      ReportScheduleUnavailable(run.report, errno);
      return Fail(run);
    }
    if (os::EffectiveUser() != 0) return kGoOn;
    std::string why;
    Distrust d = JudgeOpenSchedule(run.schedule, run.home, &why);
    if (d == Distrust::None) return kGoOn;
    if (d != Distrust::Unknown || reopened == kReopens) {
      ReportScheduleDistrusted(run.report, why.c_str());
      return Fail(run);
    }
    CloseSchedule(run);
  }
}

// Chooses this cycle's entry, if any; the schedule is closed after.
int ScanSchedule(Run& run, World& world) {
  run.reader.Reset(run.schedule);
  ScheduleFile lines(run.reader);
  Reporter reporter(run.report);
  int scanned = ScanForChoice(lines, run.now, run.stalls, world, reporter, false, &run.choice);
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
  return kGoOn;
}

// The run ends: detached actions and their watchers are not waited for, and
// go on after it.
int EndNothingDue() {
  RemoveLeftoverTemporary();
  os::CollectEndedChildren();
  return 0;
}

// Takes the chosen entry's semaphore, and sees its condition still clear.
int TakeChosen(Run& run, World& world) {
  switch (TakeAndRecheck(run.choice.entry, run.choice.names, world)) {
    case Recheck::Go: return kGoOn;
    case Recheck::SemaphoreTaken: return kStalled;  // reported as it was tried
    case Recheck::ConditionHolds:
      ReleaseSemaphore(run.semaphore);
      return kStalled;
  }
  return kStalled;
}

bool Waited(const ScheduleEntry& e) { return e.mode == ModeShellWait || e.mode == ModeProgramWait; }

// The entry's new line, before its action: committed for every action but a
// waited one, whose change is only made ready, so that a crash while it
// runs lets it run again, and a full disk stops it from starting, never from
// being committed. A detached action may end, and its semaphore go, at once.
int CommitBefore(Run& run) {
  const Choice& c = run.choice;
  CommitResult r = Waited(c.entry) ? PrepareChange(run.report, c.line, c.written, c.writtenLength, &run.ready)
                                   : CommitChange(run.report, c.line, c.written, c.writtenLength);
  if (r == CommitResult::Failed) return Fail(run);
  if (r == CommitResult::LineGone) {
    // Another scheduler or a hand edit changed this entry since the scan;
    // the next scan sees the change. Counted as a stall all the same, so
    // nothing can make the cycles spin on it.
    ReleaseSemaphore(run.semaphore);
    return kStalled;
  }
  return kGoOn;
}

// Runs the action, and commits a waited one's change once it has ended.
int CarryOut(Run& run) {
  const Choice& c = run.choice;
  ReportEvent(run.report, c.entry.actionText);
  if (c.entry.mode == ModeExitCode) {
    run.semaphore = TakenSemaphore();  // it stays for the caller
    return c.entry.exitCode;
  }
  RunAction(c.entry, run.report, run.semaphore);
  GoHome(run.home);
  if (!Waited(c.entry)) {
    // A watcher has it now; one whose action could not start is given up.
    ReleaseSemaphore(run.semaphore);
    return kNextCycle;
  }
  CommitResult after = CommitReady(run.report, c.line, c.written, c.writtenLength, run.ready);
  // Released only after the commit that advanced its entry, so nobody sees
  // the entry due and free in between.
  ReleaseSemaphore(run.semaphore);
  if (after == CommitResult::Failed) return Fail(run);
  return kNextCycle;
}

int RunCycle(Run& run) {
  os::CollectEndedChildren();  // nothing of ours is held between cycles
  ReadClock(run);              // first, so that a failure to open is stamped too
  FileSystem world(run);
  int step = OpenTrustedSchedule(run);
  if (step == kGoOn) step = ScanSchedule(run, world);
  if (step != kGoOn) return step;
  if (!run.choice.found) return EndNothingDue();
  if (os::StopSignal() != 0) return kStopped;  // nothing is taken yet
  step = TakeChosen(run, world);
  if (step == kGoOn) step = CommitBefore(run);
  return step == kGoOn ? CarryOut(run) : step;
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
      if (NoteStall(run.stalls, run.choice.line.text) == StallStep::PassOver)
        ReportPassedOver(run.report, run.choice.entry.actionText);
      else
        os::SleepMilliseconds(kStalledPauseMilliseconds);
    } else if (result == kNextCycle) {
      NoteProgress(run.stalls);
    } else {
      return result;
    }
  }
}
