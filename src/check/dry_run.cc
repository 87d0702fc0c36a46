#include "check/dry_run.h"

#include <string.h>
#include <strings.h>

#include <set>

#include "action/expand.h"
#include "action/semaphore.h"
#include "check/describe.h"
#include "check/warnings.h"
#include "cycle/cycle.h"
#include "os/files.h"
#include "schedule/entry_writer.h"

namespace {

// The scheduler runs a cycle after the last one that ran an action, so
// this bounds only a schedule that keeps changing without end.
constexpr int kCycleLimit = 1000000;

struct World {
  // Semaphores of detached actions started in this run: their programs are
  // taken to be still running, so the files still exist.
  std::set<std::string> held;

  bool Matches(const char* condition) const {
    if (os::AnyMatch(condition)) return true;
    for (const std::string& h : held)
      if (ConditionCovers(condition, h)) return true;
    return false;
  }
  bool Exists(const std::string& name) const { return held.count(name) || os::Exists(name.c_str()); }
};

struct Choice {
  bool found = false;
  size_t line = 0;
  int64_t overdue = -1;
  ScheduleEntry entry;
};

// The cycle's scan: the first most overdue entry that no condition holds back.
Choice Scan(const std::vector<CheckedLine>& lines, const Moment& at, const World& world,
            const std::vector<std::string>& passedOver, std::set<size_t>& toldHeld, DryRunResult& result,
            int cycle) {
  Choice best;
  for (size_t i = 0; i < lines.size(); ++i) {
    char text[kLineSize];
    CopyLine(lines[i].text, text);
    if (IsCommentLine(text)) continue;
    ScheduleEntry entry;
    if (ParseEntry(text, &entry) != ParseOk || !ExpandEnvironment(entry.condition, kFileNameSize)) continue;
    int64_t overdue = OverdueMinutes(at.date, at.time, entry.startDate, entry.startTime);
    if (entry.condition[0] != '\0' && world.Matches(entry.condition)) {
      if (overdue >= 0 && toldHeld.insert(i).second) {
        DryEvent e;
        e.kind = DryEvent::Held;
        e.cycle = cycle;
        e.line = i;
        e.overdue = overdue;
        e.action = entry.actionText;
        e.why = "a file matching its condition " + Quoted(entry.condition) + " exists";
        result.events.push_back(e);
      }
      continue;
    }
    if (overdue <= best.overdue) continue;
    bool skipped = false;
    for (const std::string& p : passedOver)
      if (p == text) skipped = true;
    if (skipped) continue;
    best.found = true;
    best.line = i;
    best.overdue = overdue;
    best.entry = entry;
  }
  return best;
}

}  // namespace

DryRunResult DryRun(const Schedule& schedule, const Moment& at) {
  DryRunResult result;
  std::vector<CheckedLine> lines = schedule.lines;
  World world;
  std::vector<std::string> passedOver;
  std::set<size_t> toldHeld;
  int cycle = 1;
  for (; cycle < kCycleLimit; ++cycle) {
    Choice c = Scan(lines, at, world, passedOver, toldHeld, result, cycle);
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
    // Semaphore and condition re-check, as the cycle makes them; a chosen
    // entry that cannot go on stalls until it is passed over.
    std::string stall;
    if (entry.semaphore[0] != '\0') {
      if (!ExpandEnvironment(entry.semaphore, kFileNameSize)) {
        stall = "its semaphore " + Quoted(entry.semaphore) + " does not fit in 79 characters once expanded";
      } else if (world.Exists(entry.semaphore)) {
        stall = "its semaphore " + Quoted(entry.semaphore) + " exists, so it cannot be taken (\"Can't create semaphore " +
                entry.semaphore + "!\" in every cycle)";
      }
    }
    e.semaphore = entry.semaphore;
    if (stall.empty() &&
        (ConditionBlocks(entry) || (entry.condition[0] && world.held.count(entry.condition) &&
                                    strcasecmp(entry.condition, entry.semaphore) != 0)))
      stall = "its condition " + Quoted(entry.condition) +
              " exists as a directory, a hidden file or a semaphore: the check after the scan holds it back";
    if (!stall.empty()) {
      char text[kLineSize];
      CopyLine(lines[c.line].text, text);
      passedOver.push_back(text);
      e.kind = DryEvent::Stall;
      e.cycles = kStalledCyclesBeforePassingOver;
      e.why = stall + "; after " + std::to_string(kStalledCyclesBeforePassingOver) +
              " cycles it is passed over for the rest of the run (\"Passing over ... until the next run!\")";
      result.events.push_back(e);
      cycle += kStalledCyclesBeforePassingOver - 1;
      continue;
    }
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
