#include "check/dry_run.h"

#include <string.h>

#include <set>

#include "check/describe.h"
#include "check/semaphore_holder.h"
#include "check/warnings.h"
#include "conditions/conditions.h"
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
    return AnyMatch(condition, listings_) || HeldCovers(condition);
  }
  // Taken as broken, as the run would break it: nothing is removed here.
  bool BreakStaleSemaphore(const char* name) override { return Broken(name) && !HeldCovers(name); }
  bool Exists(const char* name) override { return held.count(name) || (os::Exists(name) && !Broken(name)); }
  bool SameFile(const char* a, const char* b) override { return os::SameFile(a, b); }
  bool TakeSemaphore(const ScheduleEntry&, const char* semaphore) override { return !Exists(semaphore); }

  std::set<std::string> held;

 private:
  // Nothing on the disk changes in a dry run: what one look at a directory
  // found holds for all its cycles.
  DirectoryListings listings_;

  bool HeldCovers(const char* condition) const {
    for (const std::string& h : held)
      if (ConditionCovers(condition, h)) return true;
    return false;
  }

  static bool Broken(const char* name) {
    if (strpbrk(name, "*?")) return false;
    SemaphoreHolder h = LookAtSemaphore(name);
    return h.holder.kind == RecordKind::Semaphore && h.state == HolderState::Gone;
  }
};

// The schedule's lines as the dry run has them, changed by its cycles.
class Lines final : public LineSource {
 public:
  explicit Lines(const std::vector<CheckedLine>& lines) : lines_(lines) {}
  int Next(ScheduleLine* line) override {
    if (next_ == lines_.size()) return 0;
    *line = AsRead(lines_[next_++]);
    return 1;
  }

 private:
  const std::vector<CheckedLine>& lines_;
  size_t next_ = 0;
};

// Tells, once a line, of a due entry that the run passes over; the run
// itself tells nothing of them but the line too long to write back.
class Teller final : public ScanListener {
 public:
  Teller(std::set<size_t>& told, DryRunResult& result, int cycle) : told_(told), result_(result), cycle_(cycle) {}
  void Unread(size_t, const ScheduleLine&, const ScanReading&) override {}
  void TooLongOnceWritten(size_t i, const ScheduleLine&, const ScanReading& r) override {
    Tell(DryEvent::Skipped, i, r,
         "its line would be too long once written back (\"ERROR in events.shd, line would be too long once "
         "written back:\" in every cycle)");
  }
  void Held(size_t i, const ScheduleLine&, const ScanReading& r) override {
    Tell(DryEvent::Held, i, r, "a file matching its condition " + Quoted(r.names.condition) + " exists");
  }

 private:
  void Tell(DryEvent::Kind kind, size_t i, const ScanReading& r, const std::string& why) {
    if (!told_.insert(i).second) return;
    DryEvent e;
    e.kind = kind;
    e.cycle = cycle_;
    e.line = i;
    e.overdue = r.overdue;
    e.action = r.entry.actionText;
    e.why = why;
    result_.events.push_back(e);
  }

  std::set<size_t>& told_;
  DryRunResult& result_;
  int cycle_;
};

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

// The chosen entry cannot go on: it is chosen again, cycle after cycle,
// since nothing changes in between, until it is passed over. The cycles it
// takes.
int Stalled(DryEvent& e, const std::string& why, const Choice& c, Stalls& stalls) {
  e.kind = DryEvent::Stall;
  e.cycles = 1;
  while (NoteStall(stalls, c.line.text) == StallStep::Pause) ++e.cycles;
  e.why = why + "; after " + std::to_string(e.cycles) +
          " cycles it is passed over for the rest of the run (\"Passing over ... until the next run!\")";
  return e.cycles;
}

// The line as the next cycle's reader returns it: the CR before the LF dropped.
void Rewrite(CheckedLine& line, const std::string& written) {
  line.disk = written;
  line.text = written.substr(0, written.size() - 2) + "\n";
  ClassifyLine(line);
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
    Lines source(lines);
    Teller teller(told, result, cycle);
    Choice c;
    ScanForChoice(source, at, stalls, world, teller, true, &c);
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
    e.line = c.index;
    e.overdue = c.overdue;
    e.action = entry.actionText;
    std::string stall = StallReason(TakeAndRecheck(entry, c.names, world), c.names);
    e.semaphore = c.names.semaphore;
    if (!stall.empty()) {
      cycle += Stalled(e, stall, c, stalls) - 1;
      result.events.push_back(e);
      continue;
    }
    NoteProgress(stalls);
    e.kind = DryEvent::Run;
    e.becomes.assign(c.written, static_cast<size_t>(c.writtenLength));
    result.events.push_back(e);
    Rewrite(lines[c.index], e.becomes);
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
