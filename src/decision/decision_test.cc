/*
 * Checks the scheduler's decisions without a disk or a clock: a fixed moment and an in-memory set
 * of file names stand in for them. Each table row goes through the real functions in the order a
 * cycle uses them, reading a line, asking whether it is held back, choosing, then taking the
 * semaphore and testing the condition again. The fake world also records what it was asked, so the
 * tests cover which questions are put to the file system as well as the answers. Stalls are tested
 * last, as state carried from one call to the next.
 */
#include "decision/decision.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Files by name: what the scan's pattern test sees, and what only the
// exact-name test sees (directories, hidden files); semaphores taken here
// become files.
class FakeWorld final : public World {
 public:
  // Looks only at visible names and compares them whole, without wildcards. The recorded calls
  // show that an entry with no condition never gets this far.
  bool ConditionMatches(const char* condition) override {
    tested.push_back(condition);
    return visible.count(condition) > 0;
  }
  bool Exists(const char* name) override { return visible.count(name) || hidden.count(name); }
  // The attempt is recorded before its outcome is known, so a refused semaphore appears in `taken`
  // too. The insertion fails when the name is already there, which is how a busy semaphore is
  // played.
  bool TakeSemaphore(const char* semaphore) override {
    taken.push_back(semaphore);
    return visible.insert(semaphore).second;
  }

  std::set<std::string> visible, hidden;
  std::vector<std::string> tested, taken;
};

// Day, month, year, then the time: 3 May 1980, 09:12:30. The 30 seconds do not count in the
// expected minutes: an entry due at 09:12 is 0 overdue.
const Moment kNow{{3, 5, 1980, 0}, {9, 12, 30, 0}};

const char* Name(LineVerdict v) {
  switch (v) {
    case LineVerdict::Comment: return "comment";
    case LineVerdict::Malformed: return "malformed";
    case LineVerdict::Entry: return "entry";
  }
  return "?";
}

// The expected minutes are whole days plus the rest: from 1 May 02:00 to 3 May 09:12 is 2 * 1440 +
// 432 = 3312. An entry due tomorrow at the same time gives -1440 and is still an entry, since
// being due is judged later, by Chooses.
TEST(ReadScanLine, VerdictOverdueAndConditionOfEachKindOfLine) {
  // Long enough that a name made of it does not fit once expanded, which makes the whole line
  // malformed.
  setenv("SCHED_TEST_LONG", std::string(90, 'x').c_str(), 1);
  setenv("SCHED_TEST_FLAG", "run.flag", 1);
  setenv("SCHED_TEST_EMPTY", "", 1);
  struct Case {
    const char* line;
    const char* verdict;
    int64_t overdue;     // for entries
    bool held;           // for entries
    const char* tested;  // the condition the pattern test was asked about; "" none
  } cases[] = {
      {"; a comment\n", "comment", 0, false, ""},
      {"# also\n", "comment", 0, false, ""},
      {"\n", "comment", 0, false, ""},
      {" \n", "malformed", 0, false, ""},
      {"3.5.1980 09:12 0:10 nul nul\n", "malformed", 0, false, ""},
      {"3.5.1980 09:12 0:10 nul %SCHED_TEST_LONG% @x\n", "malformed", 0, false, ""},
      {"3.5.1980 09:12 0:10 nul nul @x\n", "entry", 0, false, ""},
      {"1.5.1980 02:00 1.00:00 job.sem job.sem @x\n", "entry", 2 * 1440 + 432, false, "job.sem"},
      {"4.5.1980 09:12 0:10 nul nul @x\n", "entry", -1440, false, ""},
      {"1.5.1980 02:00 1.00:00 nul there @x\n", "entry", 2 * 1440 + 432, true, "there"},
      // Tested once expanded; a condition that expands to nothing is none.
      {"1.5.1980 02:00 1.00:00 nul %SCHED_TEST_FLAG% @x\n", "entry", 2 * 1440 + 432, true, "run.flag"},
      {"1.5.1980 02:00 1.00:00 nul %SCHED_TEST_EMPTY% @x\n", "entry", 2 * 1440 + 432, false, ""},
      // A directory or hidden file does not hold an entry in the scan.
      {"1.5.1980 02:00 1.00:00 nul .hidden @x\n", "entry", 2 * 1440 + 432, false, ".hidden"},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    world.visible = {"there", "run.flag"};
    world.hidden = {".hidden"};
    char line[kLineSize];
    // Each case works on its own copy, because ReadScanLine takes a writable line and the parser
    // may cut it.
    strcpy(line, c.line);
    ScheduleEntry entry;
    int64_t overdue = 12345;
    LineVerdict v = ReadScanLine(line, &entry, kNow, &overdue);
    EXPECT_STREQ(Name(v), c.verdict) << c.line;
    // For a comment or a malformed line the overdue minutes are not set and the entry may be
    // unfilled, so nothing further is compared.
    if (v != LineVerdict::Entry) continue;
    EXPECT_EQ(overdue, c.overdue) << c.line;
    EXPECT_EQ(HeldBack(entry, world), c.held) << c.line;
    EXPECT_EQ(world.tested, (c.tested[0] ? std::vector<std::string>{c.tested} : std::vector<std::string>{}))
        << c.line;
  }
}

TEST(Chooses, TheFirstOfTheMostOverdueThatIsDueAndNotPassedOver) {
  struct Candidate {
    const char* line;
    int64_t overdue;
  };
  struct Case {
    const char* what;
    std::vector<Candidate> candidates;
    std::vector<std::string> passedOver;
    int chosen;  // index, -1 none
  } cases[] = {
      {"most overdue", {{"a", 5}, {"b", 9}, {"c", 7}}, {}, 1},
      {"equally overdue: the first", {{"a", 9}, {"b", 9}}, {}, 0},
      {"due this very minute", {{"a", 0}}, {}, 0},
      {"not due yet", {{"a", -1}, {"b", -60}}, {}, -1},
      {"passed over", {{"a", 5}, {"b", 9}}, {"b"}, 0},
      {"passed over by its exact line", {{"a", 5}, {"b", 9}}, {"b "}, 1},
      {"all passed over", {{"a", 5}}, {"a"}, -1},
  };
  for (const Case& c : cases) {
    Stalls stalls;
    stalls.passedOver = c.passedOver;
    // Starting at -1 lets an entry due this minute (0) win while one due in a minute (-1) loses,
    // because the comparison is strict. For 5, 9, 7 the best goes to 5, then 9, and 7 is refused,
    // leaving index 1; of two equal candidates the first stays.
    int64_t best = -1;
    int chosen = -1;
    for (size_t i = 0; i < c.candidates.size(); ++i) {
      if (!Chooses(c.candidates[i].overdue, best, stalls, c.candidates[i].line)) continue;
      best = c.candidates[i].overdue;
      chosen = static_cast<int>(i);
    }
    EXPECT_EQ(chosen, c.chosen) << c.what;
  }
}

const char* Name(Recheck r) {
  switch (r) {
    case Recheck::Go: return "go";
    case Recheck::SemaphoreTooLong: return "semaphore too long";
    case Recheck::SemaphoreTaken: return "semaphore taken";
    case Recheck::ConditionHolds: return "condition holds";
  }
  return "?";
}

// An empty `taken` means the semaphore was never tried, either because there is none or because
// its expanded name is too long. With busy.sem and dir the refusal comes first, so the condition
// is not reached.
TEST(TakeAndRecheck, OutcomeAndWhatWasTaken) {
  setenv("SCHED_TEST_LONG", std::string(90, 'x').c_str(), 1);
  setenv("SCHED_TEST_SEM", "job.sem", 1);
  struct Case {
    const char* semaphore;
    const char* condition;
    const char* outcome;
    const char* taken;  // "" none tried
  } cases[] = {
      {"", "", "go", ""},
      {"free.sem", "", "go", "free.sem"},
      {"%SCHED_TEST_SEM%", "", "go", "job.sem"},
      {"busy.sem", "", "semaphore taken", "busy.sem"},
      {"%SCHED_TEST_LONG%", "", "semaphore too long", ""},
      // The condition is tested after the semaphore is held, by exact name.
      {"free.sem", "dir", "condition holds", "free.sem"},
      {"", ".hidden", "condition holds", ""},
      {"", "absent", "go", ""},
      // The entry's own semaphore is no reason to hold it back, in any case.
      {"free.sem", "free.sem", "go", "free.sem"},
      {"free.sem", "FREE.SEM", "go", "free.sem"},
      {"busy.sem", "dir", "semaphore taken", "busy.sem"},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    world.visible = {"busy.sem", "FREE.SEM"};
    world.hidden = {"dir", ".hidden"};
    // FREE.SEM exists only in the case that names it. The set is case-sensitive, so free.sem can
    // still be taken there, the exact-name test then finds FREE.SEM, and only the comparison
    // without regard to case lets the entry go on.
    if (strcmp(c.condition, "FREE.SEM") != 0) world.visible.erase("FREE.SEM");
    ScheduleEntry entry = {};
    strcpy(entry.semaphore, c.semaphore);
    strcpy(entry.condition, c.condition);
    EXPECT_STREQ(Name(TakeAndRecheck(entry, world)), c.outcome) << c.semaphore << " " << c.condition;
    EXPECT_EQ(world.taken, (c.taken[0] ? std::vector<std::string>{c.taken} : std::vector<std::string>{}))
        << c.semaphore << " " << c.condition;
  }
}

TEST(NoteStall, PassesOverAfterTenStallsInARowOfOneLine) {
  Stalls stalls;
  // Nine stalls pause; the tenth, on the next line, passes the entry over.
  for (int i = 1; i < kStalledCyclesBeforePassingOver; ++i) EXPECT_EQ(NoteStall(stalls, "a"), StallStep::Pause);
  EXPECT_EQ(NoteStall(stalls, "a"), StallStep::PassOver);
  EXPECT_EQ(stalls.passedOver, std::vector<std::string>{"a"});
  // 100 beats -1, so only the list of passed-over lines can refuse it.
  EXPECT_FALSE(Chooses(100, -1, stalls, "a"));

  // Another line stalling, or a cycle that ran something, counts afresh.
  for (int i = 1; i < kStalledCyclesBeforePassingOver; ++i) EXPECT_EQ(NoteStall(stalls, "b"), StallStep::Pause);
  // One stall of another line drops the nine counted for "b", which therefore gets nine more
  // pauses below.
  EXPECT_EQ(NoteStall(stalls, "c"), StallStep::Pause);
  for (int i = 1; i < kStalledCyclesBeforePassingOver; ++i) EXPECT_EQ(NoteStall(stalls, "b"), StallStep::Pause);
  NoteProgress(stalls);
  // This would be the tenth stall of "b" in a row had NoteProgress not cleared the count.
  EXPECT_EQ(NoteStall(stalls, "b"), StallStep::Pause);
  EXPECT_EQ(stalls.passedOver, std::vector<std::string>{"a"});
}

}  // namespace
