/*
 * Gathers warnings about a parsed schedule by passing one Collector through a chain of checks,
 * each of which appends what it finds to a shared vector. CollectWarnings drives it: checks of the
 * whole file come first, then the checks of each entry in turn, then those that compare entries or
 * sum them up. Warnings about the whole file are put on line index 0, so the closing stable sort
 * leaves them ahead of the first line's own. Several checks look at the disk as it is now, so the
 * result depends on the files present and on `now`, not on the schedule alone.
 */
#include "check/warnings.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <map>

#include "action/expand.h"
#include "check/describe.h"
#include "check/entry_warnings.h"
#include "check/leap_day.h"
#include "check/reasons.h"
#include "check/semaphore_holder.h"
#include "conditions/conditions.h"
#include "decision/decision.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/path.h"
#include "trust/trust.h"

namespace {

// Holds the schedule and the result by reference, so both must outlive it.
struct Collector {
  const Schedule& schedule;
  std::vector<Warning>& out;
  // One look at each condition's directory for the whole check, as a scan
  // of the scheduler takes it.
  DirectoryListings listings;
  // `line` is the index into Schedule::lines, which the final sort goes by; the texts print
  // CheckedLine::number instead.
  void Add(size_t line, int column, const char* code, const std::string& text) {
    out.push_back(Warning{line, column, code, text});
  }
};

// The month is padded to two digits and the day is not: day 3 of month 2 gives "3.02". The caller
// appends the year.
std::string DayMonth(const CalendarDate& d) {
  return std::to_string(d.day) + "." + (d.month < 10 ? "0" : "") + std::to_string(d.month);
}

// One entry can get several of these warnings. Only "february-29" and "no-such-day" exclude each
// other.
void StartDate(Collector& c, size_t i, const CheckedLine& line, const Moment& now) {
  const ScheduleEntry& e = line.entry();
  const CalendarDate& d = e.startDate;
  // Kept unnormalised, so that the texts can set the date as given beside the moment it counts as.
  Moment start = StartOf(e);
  if (d.year < 1980) {
    c.Add(i, 0, "year-before-1980",
          "the year " + std::to_string(d.year) +
              " is before 1980 (a two-digit year is taken as it stands): the entry is " +
              DurationWords(MinuteOf(now) - MinuteOf(start)) +
              " overdue, so it runs at once, before every other due entry");
  }
  // Tested before the general day check, which would also catch day 29 of a 28-day February, but
  // with a less telling text. 30 February falls through to that check.
  if (d.month == 2 && d.day == 29) {
    c.Add(i, 0, "february-29",
          "29 February: the calendar has 365 days every year, so this start counts as 1 March (" +
              MomentText(Normalised(start)) + ")");
  } else if (d.day == 0 || d.day > DaysInMonth(d.month)) {
    c.Add(i, 0, "no-such-day",
          "month " + std::to_string(d.month) + " has no day " + std::to_string(d.day) +
              " on this calendar (February has 28): the start counts as " + MomentText(Normalised(start)));
  }
  // 23:59 is the last time that passes; 24:00 is reported, though it may look like a fair way to
  // write midnight.
  if (e.startTime.hour > 23 || e.startTime.minute > 59) {
    c.Add(i, 0, "no-such-time",
          "the time " + std::to_string(e.startTime.hour) + ":" + std::to_string(e.startTime.minute) +
              " is past the end of a day: the start counts as " + MomentText(Normalised(start)));
  }
  // Every month has days 1 to 28, so only a later day can meet a month that lacks it.
  if (e.periodMonths != 0 && d.day > 28) {
    // Follow the entry until a month without its day carries it on.
    Moment m = start;
    // The bound ends the search for entries that never meet such a month: 31 January with a period
    // of 12 months always lands on 31 January and gets no warning. With a period of one month, the
    // first step gives 31 February and is reported.
    for (int step = 0; step < 24; ++step) {
      // Advances before testing, so a start that is itself no real day is left to the checks
      // above.
      Advance(m.date, m.time, e.periodMinutes, e.periodMonths);
      if (IsNormal(m)) continue;
      Moment counted = Normalised(m);
      // Goes on from the raw moment, not from `counted`, so the text shows what Advance itself
      // makes of a day the month lacks.
      Moment after = m;
      Advance(after.date, after.time, e.periodMinutes, e.periodMonths);
      c.Add(i, 0, "month-period-from-day",
            "a month period from day " + std::to_string(d.day) + ": the day is not clamped, so " +
                DayMonth(m.date) + "." + std::to_string(m.date.year) + " counts as " + MomentText(counted) +
                ", and the run after it is on " + MomentText(after) + "; from there the entry keeps to day " +
                std::to_string(after.date.day));
      // Only the first such month is told, which keeps this to one warning per entry.
      break;
    }
  }
}

// The directory a name's directory part means, spelled as the keys of the
// files in it begin (a trailing separator and all).
std::string DirectoryKey(const std::string& part) {
  std::string key = os::FileKey((part + "_").c_str());
  // Without a key the part stands for itself, so that two directories then match only when spelled
  // alike.
  return key.empty() ? part : key.substr(0, key.size() - 1);
}

std::string LineList(const std::vector<int>& numbers) {
  std::string s = numbers.size() == 1 ? "line " : "lines ";
  for (size_t k = 0; k < numbers.size(); ++k) s += (k ? ", " : "") + std::to_string(numbers[k]);
  return s;
}

// Entries whose semaphores are one file, however each spells it (on Windows
// "JOB.SEM", ".\\job.sem" and "C:\\enc\\job.sem" may be one).
void SharedSemaphores(Collector& c) {
  // From each file to the indices of the entries using it, in rising order. The indices serve to
  // look lines up; they are not the numbers shown to the user.
  std::map<std::string, std::vector<size_t>> users;
  const auto& lines = c.schedule.lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The kind is tested first, so entry() is asked only of lines that hold one.
    if (lines[i].kind != LineKind::Entry || !lines[i].entry().semaphore[0]) continue;
    users[SemaphoreFile(lines[i].names().semaphore)].push_back(i);
  }
  for (const auto& [file, entries] : users) {
    if (entries.size() < 2) continue;
    for (size_t i : entries) {
      std::string semaphore = lines[i].names().semaphore;
      if (ConditionCovers(lines[i].names().condition, semaphore)) continue;
      std::vector<int> others;
      bool spelledOtherwise = false;
      for (size_t j : entries) {
        if (j == i) continue;
        others.push_back(lines[j].number);
        // Compares the exact spelling. The file's key is added to the text only when some other
        // entry spells it differently, as the reader could not otherwise see why the names belong
        // together.
        spelledOtherwise = spelledOtherwise || semaphore != lines[j].names().semaphore;
      }
      std::string which = Quoted(semaphore) + (spelledOtherwise ? " (the file " + file + ")" : "");
      c.Add(i, 0, "shared-semaphore",
            "the semaphore " + which + " is also used by " + LineList(others) +
                ", but this entry does not name it as its condition: it is not held back while another "
                "holds it, so on several machines they may run at the same time, or it waits on the "
                "semaphore (\"Can't create semaphore\") and is passed over; name " +
                Quoted(semaphore) + " as the condition too");
    }
  }
}

// A semaphore left by a process of this machine that has ended: the next
// run breaks it rather than waiting on it.
bool LeftByGoneHolder(const std::string& semaphore) {
  SemaphoreHolder h = LookAtSemaphore(semaphore);
  // All three must hold: a file with another kind of record, or a holder whose state is anything
  // but Gone, gets the ordinary warning.
  return h.exists && h.holder.kind == RecordKind::Semaphore && h.state == HolderState::Gone;
}

// Shared by the codes "condition-exists" and "semaphore-exists", since such a file has the same
// outcome under both.
std::string GoneHolderWarning(const std::string& semaphore) {
  return "the semaphore " + Quoted(semaphore) +
         " exists now, left by a process of this machine that has ended: the run here that next chooses the "
         "entry breaks it (\"Breaking stale semaphore\") and runs the entry";
}

// Adds at most one warning per entry. The order matters: a condition the listing shows, then one
// only a direct look finds, then the semaphore; each later case relies on the earlier ones not
// having applied.
void FilesNow(Collector& c, size_t i, const CheckedLine& line) {
  const ResolvedNames& e = line.names();
  std::string semaphore = e.semaphore;
  // True only when both names are spelled exactly alike; otherwise the text speaks of a file
  // matching the condition.
  bool own = e.condition[0] && semaphore == e.condition;
  if (e.condition[0] && AnyMatch(e.condition, c.listings)) {
    if (own && LeftByGoneHolder(semaphore)) return c.Add(i, 0, "condition-exists", GoneHolderWarning(semaphore));
    c.Add(i, 0, "condition-exists",
          own ? "its semaphore and condition " + Quoted(e.condition) +
                    " exists now: another scheduler is running this entry, or the file was left behind; the "
                    "entry is held back until it is deleted"
              : "a file matching the condition " + Quoted(e.condition) +
                    " exists now: the entry is held back while it does");
    return;
  }
  // The listing held no match, so a condition that exists here is one the scan leaves out. One
  // that equals the semaphore but for case is left to the semaphore test below.
  if (e.condition[0] && os::Exists(e.condition) && strcasecmp(e.condition, semaphore.c_str()) != 0) {
    c.Add(i, 0, "condition-exists",
          "the condition " + Quoted(e.condition) +
              " exists now as a directory or hidden file: the scan does not see it but the check made "
              "after taking the semaphore does, so the entry is chosen and gives up again, and after " +
              std::to_string(kStalledCyclesBeforePassingOver) + " tries it is passed over for the run");
    return;
  }
  // Reached with no condition, with one that does not exist now, or with one that names the
  // semaphore itself but is left out of the listing.
  if (!semaphore.empty() && os::Exists(semaphore.c_str())) {
    if (LeftByGoneHolder(semaphore)) return c.Add(i, 0, "semaphore-exists", GoneHolderWarning(semaphore));
    c.Add(i, 0, "semaphore-exists",
          "the semaphore " + Quoted(semaphore) +
              " exists now (its action is running somewhere, or it was left behind): the entry cannot take "
              "it, reports \"Can't create semaphore\" and is passed over for the run after " +
              std::to_string(kStalledCyclesBeforePassingOver) + " tries");
  }
}

// The scan looks for a condition in a listing of its directory, which leaves
// hidden names out; the check made after taking the semaphore sees them.
// (One that exists now is told of by FilesNow.)
void HiddenCondition(Collector& c, size_t i, const CheckedLine& line) {
  const char* condition = line.names().condition;
  const char* last = condition + os::DirectoryPartLength(condition);
  // Patterns are skipped because this check is about one fixed hidden name.
  if (!os::HiddenByName(last) || strpbrk(last, "*?") || os::Exists(condition)) return;
  // The condition is hidden at this point, and ConditionCovers rejects hidden names unless both
  // strings are identical, so this is true only for the very same spelling.
  bool own = ConditionCovers(condition, line.names().semaphore);
  c.Add(i, 0, "hidden-condition",
        "the condition " + Quoted(condition) +
            " is a hidden name, which the scan does not see: while such a file exists the entry is chosen " +
            (own ? "and cannot take its semaphore (\"Can't create semaphore\")"
                 : "and gives up at the check made after taking its semaphore") +
            ", and after " + std::to_string(kStalledCyclesBeforePassingOver) +
            " tries it is passed over, in every run; name a file whose name does not begin with '.'");
}

// A '?' entry ends the run at once: its semaphore stays, for the caller.
void ExitCodeSemaphore(Collector& c, size_t i, const CheckedLine& line) {
  const ResolvedNames& n = line.names();
  if (line.entry().mode != ModeExitCode || !n.semaphore[0]) return;
  // Decides which outcome is told: a covering condition holds the entry back, while without one it
  // is chosen and fails to take the semaphore.
  bool held = ConditionCovers(n.condition, n.semaphore);
  c.Add(i, 0, "exit-code-semaphore",
        "a '?' entry ends the run with its exit code and leaves its semaphore " + Quoted(n.semaphore) +
            " for the caller to delete (the shipped loops do not): until it is deleted the entry " +
            (held ? "is held back" : "cannot take it (\"Can't create semaphore\") and is passed over, in every run") +
            "; use nul as its semaphore, or delete the file in the caller");
}

// cron starts a scheduler every minute whatever runs: a waited entry's new
// start is committed only when its action has ended, so meanwhile the next
// minute's scheduler finds it due again.
void PilesUp(Collector& c, size_t i, const CheckedLine& line) {
  const ScheduleEntry& e = line.entry();
  bool waited = e.mode == ModeShellWait || e.mode == ModeProgramWait;
  // Only periods of 1 to 5 minutes count; 6 gives no warning. With a period of 5, a run begun at
  // 10:00 that lasts until 10:07 still has its 10:00 start on the disk at 10:01, so the scheduler
  // of that minute finds it due.
  if (!waited || e.semaphore[0] || e.periodMonths != 0 || e.periodMinutes == 0 || e.periodMinutes > 5) return;
  c.Add(i, 0, "waited-without-semaphore",
        "this entry waits for its action, comes every " +
            (e.periodMinutes == 1 ? std::string("minute") : DurationWords(e.periodMinutes)) +
            " and has no semaphore: started by cron every minute, a scheduler finds it still due while its action "
            "runs (its new start is written when the action has ended), so an action that takes longer than a "
            "minute runs again at once, schedulers pile up and its runs come back to back; name one file as its "
            "semaphore and condition ('job.sem job.sem'), and other schedulers pass it over in silence while it "
            "runs");
}

// One warning for the file: near a leap year most entries have runs then.
void LeapDay(Collector& c, const Moment& now) {
  const auto& lines = c.schedule.lines;
  std::vector<int> numbers;
  int year = 0;
  for (const CheckedLine& line : lines) {
    LeapDayRuns runs;
    if (line.kind != LineKind::Entry || !RunsOnNextLeapDay(line.entry(), now, &runs)) continue;
    numbers.push_back(line.number);
    // Each match overwrites the year, and the text uses that of the last one.
    year = runs.year;
  }
  if (numbers.empty()) return;
  // Keeps the text short: of 13 entries, ten numbers are listed, followed by "and 3 more".
  size_t shown = std::min<size_t>(numbers.size(), 10);
  std::string which = LineList(std::vector<int>(numbers.begin(), numbers.begin() + static_cast<long>(shown)));
  if (shown < numbers.size()) which += " and " + std::to_string(numbers.size() - shown) + " more";
  std::string y = std::to_string(year);
  c.Add(0, 0, "leap-day",
        "29 February " + y + " is 1 March on the scheduler's 365-day calendar, so that calendar day comes on two "
        "days of the wall clock: the runs of 1 March of " + which + " come on 29 February, and on 1 March those "
        "entries do not run; no entry can name the wall clock's 1 March, so start what must not come a day early "
        "from 2.03." + y + " (sched-check --next marks such runs)");
}

// Every run opens events.shd to write it, and makes events.lck and
// events.tmp beside it.
void CannotWrite(Collector& c) {
  const Schedule& s = c.schedule;
  std::string dir = os::DirectoryName(s.name.c_str());
  const char* ends = "every run ends with exit code 255 and runs nothing";
  // The directory is tested only when the schedule itself can be written, so at most one of the
  // two is told. The test uses "." while `dir` serves only for the text.
  if (!os::MayWrite(s.name.c_str()))
    c.Add(0, 0, "schedule-read-only",
          "the scheduler cannot write this schedule, which is read-only for you: " + std::string(ends) +
              " (\"Can't open events.shd !\"); make it writable for the user who runs the scheduler");
  else if (!os::MayWrite("."))
    c.Add(0, 0, "directory-read-only",
          "the scheduler cannot make files in " + Quoted(dir) + ", which is read-only for you: " + ends +
              " (\"Can't open events.lck !\"), as it makes events.lck and events.tmp there; make the directory "
              "writable for the user who runs the scheduler");
}

// Written back after its next run, the line would be longer than the reader
// reads whole: that run never comes.
void RewriteTooLong(Collector& c, size_t i, const CheckedLine& line, const Moment& now) {
  const ScheduleEntry& e = line.entry();
  Moment start = StartOf(e);
  // An overdue entry runs now, a later one at its start. The moment matters because the new start
  // derived from it is part of the line, and its digits can change the length.
  Moment runs = MinuteOf(start) > MinuteOf(now) ? start : now;
  char written[kLineSize];
  // A negative result means that the line does not fit. The buffer's contents are not used, as
  // only the outcome counts.
  if (WrittenBack(e, runs, written) >= 0) return;
  c.Add(i, 0, "rewrite-too-long",
        "once it has run, this entry would be written back as a line longer than the 253 characters the "
        "scheduler reads as one line (its fields are written in full, parted by tabs): so it never runs; each "
        "run reports it (\"ERROR in events.shd, line would be too long once written back:\") and passes it "
        "over. Shorten its action, semaphore or condition");
}

// Whether another user could have written the schedule, or put another in
// its place: the scheduler runs its commands as whoever runs it, and as
// root refuses it. Judged for the user who runs the check.
void WhoMayWrite(Collector& c) {
  const Schedule& s = c.schedule;
  // Both statuses are needed for the judgement; if either cannot be had, nothing is said.
  os::FileStatus file, dir;
  // The check runs in the schedule's directory.
  if (os::StatusOf(s.name.c_str(), &file) != 0 || os::StatusOf(".", &dir) != 0) return;
  TrustedGroup group = TrustedGroupFromEnvironment();
  unsigned user = os::EffectiveUser();
  Distrust d = JudgeSchedule(file, dir, group, user);
  if (d == Distrust::None) return;
  std::string dirName = os::DirectoryName(s.name.c_str());
  std::string words = DistrustWords(d, file, dir, s.name, dirName, group, user);
  c.Add(0, 0, "others-may-write",
        user == 0 ? "run as root, the scheduler refuses this schedule and runs nothing: " + words
                  : "another user could have written this schedule, whose commands the scheduler runs as you (and "
                    "which it refuses when run as root): " +
                        words);
}

// What the file as a whole holds that the scheduler reads in its own way.
void FileNotes(Collector& c) {
  const Schedule& s = c.schedule;
  // File-wide warnings are attached to index 0, which an empty schedule does not have.
  if (s.lines.empty()) return;
  CannotWrite(c);
  WhoMayWrite(c);
  if (s.utf8Mark)
    c.Add(0, 0, "utf8-mark",
          "the file begins with a UTF-8 byte-order mark (as some editors and PowerShell write it): the scheduler "
          "passes over it and keeps it when it rewrites the file");
  // Both flags cover the whole file. CR LF sets both, so only a file with CR and not one LF is
  // reported.
  bool lf = false, cr = false;
  for (const CheckedLine& line : s.lines) {
    lf = lf || line.disk.find('\n') != std::string::npos;
    cr = cr || line.disk.find('\r') != std::string::npos;
  }
  if (cr && !lf)
    c.Add(0, 0, "cr-line-ends",
          "the lines of this file end in CR alone (an old Mac editor, or a broken conversion): the scheduler reads "
          "the whole file as one line and runs nothing of it; save it with LF or CR LF line ends");
}

}  // namespace

// The two arguments are not interchangeable: `condition` may hold a pattern in its last part,
// `file` is a plain name. "*.sem" covers "job.sem" in the same directory, but not one in a
// subdirectory.
bool ConditionCovers(const std::string& condition, const std::string& file) {
  if (condition.empty()) return false;
  // Comes before the test for hidden names, so a hidden name still covers itself.
  if (condition == file) return true;
  std::string cdir = condition.substr(0, os::DirectoryPartLength(condition.c_str()));
  std::string fdir = file.substr(0, os::DirectoryPartLength(file.c_str()));
  std::string clast = condition.substr(cdir.size()), flast = file.substr(fdir.size());
  // Hidden names are left out of the scan's listing, so a pattern cannot be counted on to find
  // them. An empty last part means that the name ends with its directory.
  if (clast.empty() || flast.empty() || os::HiddenByName(clast.c_str()) || os::HiddenByName(flast.c_str()) ||
      DirectoryKey(cdir) != DirectoryKey(fdir))
    return false;
  return os::MatchesPattern(clast.c_str(), flast.c_str());
}

std::string SemaphoreFile(const std::string& name) {
  std::string key = os::FileKey(name.c_str());
  // Falling back to the name keeps such semaphores apart in SharedSemaphores; the empty key would
  // put them all into one group.
  return key.empty() ? name : key;
}

std::vector<Warning> CollectWarnings(const Schedule& schedule, const Moment& now) {
  std::vector<Warning> out;
  // The listings start empty and are shared by all entries of this call, so a new call looks at
  // the disk afresh.
  Collector c{schedule, out, {}};
  FileNotes(c);
  for (size_t i = 0; i < schedule.lines.size(); ++i) {
    const CheckedLine& line = schedule.lines[i];
    if (line.kind != LineKind::Entry) continue;
    StartDate(c, i, line, now);
    // Counted in whole minutes: a start in the current minute gives 0 and has not passed yet,
    // while one a minute earlier gives 1 and is reported.
    int64_t overdue = MinuteOf(now) - MinuteOf(StartOf(line.entry()));
    if (!HasPeriod(line.entry()) && overdue > 0)
      c.Add(i, 0, "one-shot-passed",
            "this one-shot entry's start " + MomentText(StartOf(line.entry())) +
                " has passed: it runs at the next start of the scheduler, and is then commented out");
    RewriteTooLong(c, i, line, now);
    FilesNow(c, i, line);
    HiddenCondition(c, i, line);
    ExitCodeSemaphore(c, i, line);
    PilesUp(c, i, line);
    // Appends to the same vector without going through the Collector, so its warnings follow those
    // found above for this line.
    EntryWarnings(line, i, &out);
  }
  // Needs the whole schedule, so it runs after the loop; the sort then moves each warning to its
  // entry, behind those found in the loop.
  SharedSemaphores(c);
  LeapDay(c, now);
  // In line order, each line's own warnings first as they were found.
  std::stable_sort(out.begin(), out.end(), [](const Warning& a, const Warning& b) { return a.line < b.line; });
  return out;
}
