#include "check/dry_run.h"

#include <string.h>

#include <set>

#include "check/describe.h"
#include "check/semaphore_holder.h"
#include "check/warnings.h"
#include "decision/decision.h"
#include "os/files.h"
#include "schedule/entry_writer.h"

namespace {

// The scheduler runs a cycle after the last one that ran an action, so
// this bounds only a schedule that keeps changing without end.
constexpr int kCycleLimit = 1000000;

// The files as the run would find them: as they are now, less the
// semaphores whose holders are gone from this machine, which the run breaks,
// and with the semaphores of detached actions started in this run, whose
// programs are taken to be still running, so the files still exist.
// Nothing is made or removed.
class Picture final : public World {
 public:
  bool ConditionMatches(const char* condition) override {
    if (os::AnyMatch(condition, listings_) && !Broken(condition)) return true;
    for (const std::string& h : held)
      if (ConditionCovers(condition, h)) return true;
    return false;
  }
  bool Exists(const char* name) override { return held.count(name) || (os::Exists(name) && !Broken(name)); }
  bool TakeSemaphore(const char* semaphore) override { return !Exists(semaphore); }

  std::set<std::string> held;

 private:
  // Nothing on the disk changes in a dry run: what one look at a directory
  // found holds for all its cycles.
  os::DirectoryListings listings_;

  static bool Broken(const char* name) {
    if (strpbrk(name, "*?")) return false;
    SemaphoreHolder h = LookAtSemaphore(name);
    return h.holder.kind == RecordKind::Semaphore && h.state == HolderState::Gone;
  }
};

struct Choice {
  bool found = false;
  size_t line = 0;
  int64_t overdue = -1;
  ScheduleEntry entry;
};

// The cycle's scan: the first most overdue entry that no condition holds back.
Choice Scan(const std::vector<CheckedLine>& lines, const Moment& at, World& world, const Stalls& stalls,
            std::set<size_t>& toldHeld, DryRunResult& result, int cycle) {
  Choice best;
  for (size_t i = 0; i < lines.size(); ++i) {
    char text[kLineSize];
    CopyLine(lines[i].text, text);
    ScheduleEntry entry;
    int64_t overdue;
    if (ReadScanLine(text, &entry, at, &overdue) != LineVerdict::Entry) continue;
    // The run tests only what it would choose; told here of every due entry.
    bool held = overdue >= 0 && HeldBack(entry, world);
    if (held && toldHeld.insert(i).second) {
      DryEvent e;
      e.kind = DryEvent::Held;
      e.cycle = cycle;
      e.line = i;
      e.overdue = overdue;
      e.action = entry.actionText;
      e.why = "a file matching its condition " + Quoted(entry.condition) + " exists";
      result.events.push_back(e);
    }
    if (held || !Chooses(overdue, best.overdue, stalls, text)) continue;
    best.found = true;
    best.line = i;
    best.overdue = overdue;
    best.entry = entry;
  }
  return best;
}

// Why a chosen entry cannot go on, in words; empty when it can.
std::string StallReason(Recheck recheck, const ScheduleEntry& entry) {
  switch (recheck) {
    case Recheck::Go:
      return "";
    case Recheck::SemaphoreTooLong:
      return "its semaphore " + Quoted(entry.semaphore) + " does not fit in 79 characters once expanded";
    case Recheck::SemaphoreTaken:
      return "its semaphore " + Quoted(entry.semaphore) + " exists, so it cannot be taken (\"Can't create semaphore " +
             entry.semaphore + "!\" in every cycle)";
    case Recheck::ConditionHolds:
      return "its condition " + Quoted(entry.condition) +
             " exists as a directory, a hidden file or a semaphore: the check after the scan holds it back";
  }
  return "";
}

}  // namespace

DryRunResult DryRun(const Schedule& schedule, const Moment& at) {
  DryRunResult result;
  std::vector<CheckedLine> lines = schedule.lines;
  Picture world;
  Stalls stalls;
  std::set<size_t> toldHeld;
  int cycle = 1;
  for (; cycle < kCycleLimit; ++cycle) {
    Choice c = Scan(lines, at, world, stalls, toldHeld, result, cycle);
    DryEvent e;
    e.cycle = cycle;
    if (!c.found) {
      e.kind = DryEvent::End;
      e.hasLine = false;
      e.exitCode = 0;
      e.why = "nothing more is due";
      result.events.push_back(e);
      break;
    }
    ScheduleEntry& entry = c.entry;
    e.line = c.line;
    e.overdue = c.overdue;
    e.action = entry.actionText;
    // A chosen entry that cannot go on is chosen again, cycle after cycle,
    // since nothing changes in between, until it is passed over.
    std::string stall = StallReason(TakeAndRecheck(entry, world), entry);
    e.semaphore = entry.semaphore;
    if (!stall.empty()) {
      char text[kLineSize];
      CopyLine(lines[c.line].text, text);
      e.kind = DryEvent::Stall;
      e.cycles = 1;
      while (NoteStall(stalls, text) == StallStep::Pause) ++e.cycles;
      e.why = stall + "; after " + std::to_string(e.cycles) +
              " cycles it is passed over for the rest of the run (\"Passing over ... until the next run!\")";
      result.events.push_back(e);
      cycle += e.cycles - 1;
      continue;
    }
    NoteProgress(stalls);
    if (HasPeriod(entry))
      Reschedule(entry.startDate, entry.startTime, entry.periodMinutes, entry.periodMonths, at.date, at.time);
    char written[kLineSize];
    int length = FormatEntry(entry, written);
    if (length < 0) {
      e.kind = DryEvent::End;
      e.exitCode = kFailureExit;
      e.why = "its rewritten line would be too long to read back as one line (\"ERROR in events.shd, line too "
              "long to write back:\")";
      result.events.push_back(e);
      break;
    }
    e.kind = DryEvent::Run;
    e.becomes.assign(written, static_cast<size_t>(length));
    result.events.push_back(e);
    // The line as the next cycle's reader returns it: the CR before the LF dropped.
    CheckedLine& line = lines[c.line];
    line.disk = e.becomes;
    line.text = e.becomes.substr(0, e.becomes.size() - 2) + "\n";
    ClassifyLine(line);
    if (entry.mode == ModeExitCode) {
      DryEvent end = e;
      end.kind = DryEvent::End;
      end.exitCode = entry.exitCode;
      end.why = "the '?' entry ends the run with its exit code";
      result.events.push_back(end);
      break;
    }
    // A waited action has ended, and given up its semaphore, before the next cycle.
    if ((entry.mode == ModeShellDetached || entry.mode == ModeProgramDetached) && entry.semaphore[0])
      world.held.insert(entry.semaphore);
  }
  result.exitCode = result.events.empty() ? 0 : result.events.back().exitCode;
  for (const CheckedLine& line : lines) result.after += line.disk;
  return result;
}
