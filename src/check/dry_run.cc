#include "check/dry_run.h"

#include <string.h>

#include <set>

#include "check/describe.h"
#include "check/semaphore_holder.h"
#include "check/warnings.h"
#include "decision/decision.h"
#include "os/files.h"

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
  bool TakeSemaphore(const ScheduleEntry&, const char* semaphore) override { return !Exists(semaphore); }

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
  ResolvedNames names;
  std::string written;  // its line as it is written back
};

// Tells once of a due entry that the run passes over.
void TellOnce(std::set<size_t>& told, DryEvent::Kind kind, size_t i, const ScanReading& r, int cycle,
              const std::string& why, DryRunResult& result) {
  if (!told.insert(i).second) return;
  DryEvent e;
  e.kind = kind;
  e.cycle = cycle;
  e.line = i;
  e.overdue = r.overdue;
  e.action = r.entry.actionText;
  e.why = why;
  result.events.push_back(e);
}

// The cycle's scan: the first most overdue entry that no condition holds
// back and that can be written back.
Choice Scan(const std::vector<CheckedLine>& lines, const Moment& at, World& world, const Stalls& stalls,
            std::set<size_t>& told, DryRunResult& result, int cycle) {
  Choice best;
  ScanReading r;
  char written[kLineSize];
  for (size_t i = 0; i < lines.size(); ++i) {
    ScheduleLine line = AsRead(lines[i]);
    if (ReadScanLine(line, at, &r) != LineVerdict::Entry || r.overdue < 0) continue;
    // The run tests only what it would choose; told here of every due entry.
    int length = WrittenBack(r.entry, at, written);
    if (length < 0) {
      TellOnce(told, DryEvent::Skipped, i, r, cycle,
               "its line would be too long once written back (\"ERROR in events.shd, line would be too long once "
               "written back:\" in every cycle)",
               result);
      continue;
    }
    if (HeldBack(r.names, world)) {
      TellOnce(told, DryEvent::Held, i, r, cycle,
               "a file matching its condition " + Quoted(r.names.condition) + " exists", result);
      continue;
    }
    if (!Chooses(r.overdue, best.overdue, stalls, line.text)) continue;
    best.found = true;
    best.line = i;
    best.overdue = r.overdue;
    best.entry = r.entry;
    best.names = r.names;
    best.written.assign(written, static_cast<size_t>(length));
  }
  return best;
}

// Why a chosen entry cannot go on, in words; empty when it can.
std::string StallReason(Recheck recheck, const ResolvedNames& names) {
  switch (recheck) {
    case Recheck::Go:
      return "";
    case Recheck::SemaphoreTaken:
      return "its semaphore " + Quoted(names.semaphore) + " exists, so it cannot be taken (\"Can't create semaphore " +
             names.semaphore + "!\" in every cycle)";
    case Recheck::ConditionHolds:
      return "its condition " + Quoted(names.condition) +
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
  std::set<size_t> told;
  int cycle = 1;
  for (; cycle < kCycleLimit; ++cycle) {
    Choice c = Scan(lines, at, world, stalls, told, result, cycle);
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
    const ScheduleEntry& entry = c.entry;
    e.line = c.line;
    e.overdue = c.overdue;
    e.action = entry.actionText;
    // A chosen entry that cannot go on is chosen again, cycle after cycle,
    // since nothing changes in between, until it is passed over.
    std::string stall = StallReason(TakeAndRecheck(entry, c.names, world), c.names);
    e.semaphore = c.names.semaphore;
    if (!stall.empty()) {
      e.kind = DryEvent::Stall;
      e.cycles = 1;
      while (NoteStall(stalls, AsRead(lines[c.line]).text) == StallStep::Pause) ++e.cycles;
      e.why = stall + "; after " + std::to_string(e.cycles) +
              " cycles it is passed over for the rest of the run (\"Passing over ... until the next run!\")";
      result.events.push_back(e);
      cycle += e.cycles - 1;
      continue;
    }
    NoteProgress(stalls);
    e.kind = DryEvent::Run;
    e.becomes = c.written;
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
    if ((entry.mode == ModeShellDetached || entry.mode == ModeProgramDetached) && c.names.semaphore[0])
      world.held.insert(c.names.semaphore);
  }
  result.exitCode = result.events.empty() ? 0 : result.events.back().exitCode;
  if (schedule.utf8Mark) result.after = kUtf8Mark;
  for (const CheckedLine& line : lines) result.after += line.disk;
  return result;
}
