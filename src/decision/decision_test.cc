#include "decision/decision.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Files by name: what the scan's pattern test sees, and what only the
// exact-name test sees (directories, hidden files); semaphores taken here
// become files; stale ones are broken when asked.
class FakeWorld final : public World {
 public:
  bool ConditionMatches(const char* condition) override {
    tested.push_back(condition);
    return visible.count(condition) > 0;
  }
  bool BreakStaleSemaphore(const char* name) override {
    if (!stale.erase(name)) return false;
    visible.erase(name);
    return true;
  }
  bool Exists(const char* name) override { return visible.count(name) || hidden.count(name); }
  bool SameFile(const char* a, const char* b) override { return Plain(a) == Plain(b); }
  static std::string Plain(const char* name) { return strncmp(name, "./", 2) == 0 ? name + 2 : name; }
  bool TakeSemaphore(const ScheduleEntry&, const char* semaphore) override {
    taken.push_back(semaphore);
    return visible.insert(semaphore).second;
  }

  std::set<std::string> visible, hidden, stale;
  std::vector<std::string> tested, taken;
};

// Day, month, year, then the time: 3 May 1980, 09:12:30. The 30 seconds do not count in the
// expected minutes: an entry due at 09:12 is 0 overdue.
const Moment kNow{{3, 5, 1980, 0}, {9, 12, 30, 0}};

const char* Name(LineVerdict v) {
  switch (v) {
    case LineVerdict::Comment: return "comment";
    case LineVerdict::Malformed: return "malformed";
    case LineVerdict::Unusable: return "unusable";
    case LineVerdict::Entry: return "entry";
  }
  return "?";
}

ScheduleLine Line(const std::string& text, bool tooLong = false) {
  ScheduleLine line;
  memcpy(line.text, text.data(), text.size());
  line.text[text.size()] = '\0';
  line.length = static_cast<int>(text.size());
  line.tooLong = tooLong;
  return line;
}

TEST(ReadScanLine, VerdictOverdueAndConditionOfEachKindOfLine) {
  setenv("SCHED_TEST_LONG", std::string(90, 'x').c_str(), 1);
  setenv("SCHED_TEST_FLAG", "run.flag", 1);
  setenv("SCHED_TEST_EMPTY", "", 1);
  setenv("SCHED_TEST_BLANK", "a b", 1);
  setenv("SCHED_TEST_LINES", "a\r\n1.1.2020 10:00 00:00 nul nul !echo INJECTED\r\nb", 1);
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
      {"3.5.1980 09:12 0:10 nul nul @x\n", "entry", 0, false, ""},
      {"1.5.1980 02:00 1.00:00 job.sem job.sem @x\n", "entry", 2 * 1440 + 432, false, "job.sem"},
      {"4.5.1980 09:12 0:10 nul nul @x\n", "entry", -1440, false, ""},
      {"1.5.1980 02:00 1.00:00 nul there @x\n", "entry", 2 * 1440 + 432, true, "there"},
      // A semaphore left by a holder that is gone holds nothing back: it is broken.
      {"1.5.1980 02:00 1.00:00 nul stale.sem @x\n", "entry", 2 * 1440 + 432, false, "stale.sem"},
      // Tested once expanded.
      {"1.5.1980 02:00 1.00:00 nul %SCHED_TEST_FLAG% @x\n", "entry", 2 * 1440 + 432, true, "run.flag"},
      // A directory or hidden file does not hold an entry in the scan.
      {"1.5.1980 02:00 1.00:00 nul .hidden @x\n", "entry", 2 * 1440 + 432, false, ".hidden"},
      // An expansion that cannot be a name is not used, in either name.
      {"3.5.1980 09:12 0:10 nul %SCHED_TEST_LONG% @x\n", "unusable", 0, false, ""},
      {"3.5.1980 09:12 0:10 %SCHED_TEST_LONG% nul @x\n", "unusable", 0, false, ""},
      {"3.5.1980 09:12 0:10 nul %SCHED_TEST_EMPTY% @x\n", "unusable", 0, false, ""},
      // A blank is a name's own, as in a Windows profile path.
      {"3.5.1980 09:12 0:10 %SCHED_TEST_BLANK% nul @x\n", "entry", 0, false, ""},
      {"3.5.1980 09:12 0:10 %SCHED_TEST_LINES% nul @x\n", "unusable", 0, false, ""},
      {"3.5.1980 09:12 0:10 nul %SCHED_TEST_LINES% @x\n", "unusable", 0, false, ""},
      // What no entry holds; a line the reader could not keep whole ("LONG:"
      // here) is no entry, unless it is a comment, which may be as long as it likes.
      {"3.5.1980 09:12 0:10 nul nul @x LONG:\n", "malformed", 0, false, ""},
      {";LONG: 3.5.1980 09:12 0:10 nul nul @x\n", "comment", 0, false, ""},
      {"3.5.1980 09:12 4294967296:10 nul nul @x\n", "malformed", 0, false, ""},
      {"3.5.1980 09:12 0:10 nul nul @x\rrm -rf\n", "malformed", 0, false, ""},
      {";a comment\rwith a CR\n", "comment", 0, false, ""},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    world.visible = {"there", "run.flag", "stale.sem"};
    world.hidden = {".hidden"};
    world.stale = {"stale.sem"};
    ScanReading r;
    r.overdue = 12345;
    LineVerdict v = ReadScanLine(Line(c.line, strstr(c.line, "LONG:") != nullptr), kNow, &r);
    EXPECT_STREQ(Name(v), c.verdict) << c.line;
    if (v != LineVerdict::Entry) continue;
    EXPECT_EQ(r.overdue, c.overdue) << c.line;
    EXPECT_EQ(HeldBack(r.names, world), c.held) << c.line;
    EXPECT_EQ(world.tested, (c.tested[0] ? std::vector<std::string>{c.tested} : std::vector<std::string>{}))
        << c.line;
  }
}

// The names a run uses are its own: the entry keeps them as written, so
// that the line is written back as it was, whatever the values.
TEST(ReadScanLine, TheEntryKeepsItsNamesAsWritten) {
  setenv("SCHED_TEST_DIR", "/var/tmp", 1);
  ScanReading r;
  ASSERT_EQ(ReadScanLine(Line("3.5.1980 09:12 0:10 %SCHED_TEST_DIR%/j.sem %sched_test_dir%/*.f @x\n"), kNow, &r),
            LineVerdict::Entry);
  EXPECT_STREQ(r.entry.semaphore, "%SCHED_TEST_DIR%/j.sem");
  EXPECT_STREQ(r.entry.condition, "%sched_test_dir%/*.f");
  EXPECT_STREQ(r.names.semaphore, "/var/tmp/j.sem");
  EXPECT_STREQ(r.names.condition, "/var/tmp/*.f");

  setenv("SCHED_TEST_LONG", std::string(70, 'x').c_str(), 1);
  ASSERT_EQ(ReadScanLine(Line("3.5.1980 09:12 0:10 ab%SCHED_TEST_LONG%cd%SCHED_TEST_LONG% nul @x\n"), kNow, &r),
            LineVerdict::Unusable);
  EXPECT_TRUE(r.unusableSemaphore);
  EXPECT_EQ(r.refusal.why, NameRefusal::TooLong);
  EXPECT_STREQ(r.refusal.variable, "SCHED_TEST_LONG");
}

// Written back once it has run, the line must be one the reader reads
// whole: 253 characters and CR LF at most.
TEST(WrittenBack, TooLongOnlyWhereTheRewrittenLineIs) {
  const std::string sem(79, 's'), cond(79, 'c');
  struct Case {
    std::string line;
    bool fits;
  } cases[] = {
      // Written with tabs and two-digit fields: 22 bytes before the names.
      {"3.5.1980 9:12 0:10 " + sem + " " + cond + " !" + std::string(70, 'a') + "\n", true},
      {"3.5.1980 9:12 0:10 " + sem + " " + cond + " !" + std::string(71, 'a') + "\n", false},
      // A one-shot keeps its start and gains its leading ';'.
      {"3.5.1980 9:12 0:0 " + sem + " " + cond + " !" + std::string(69, 'a') + "\n", true},
      {"3.5.1980 9:12 0:0 " + sem + " " + cond + " !" + std::string(70, 'a') + "\n", false},
      // The rescheduled start counts: day 9 becomes day 10.
      {"9.5.1980 9:12 1.00:00 " + sem + " " + cond + " !" + std::string(67, 'a') + "\n", true},
      {"9.5.1980 9:12 1.00:00 " + sem + " " + cond + " !" + std::string(68, 'a') + "\n", false},
      {"1.5.1980 11:12 1.00:00 " + sem + " " + cond + " !" + std::string(68, 'a') + "\n", true},
  };
  const Moment at{{9, 5, 1980, 0}, {10, 0, 0, 0}};
  for (const Case& c : cases) {
    ScanReading r;
    ASSERT_EQ(ReadScanLine(Line(c.line), at, &r), LineVerdict::Entry) << c.line;
    char written[kLineSize];
    EXPECT_EQ(WrittenBack(r.entry, at, written) >= 0, c.fits) << c.line;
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
    case Recheck::SemaphoreTaken: return "semaphore taken";
    case Recheck::ConditionHolds: return "condition holds";
  }
  return "?";
}

TEST(TakeAndRecheck, OutcomeAndWhatWasTaken) {
  struct Case {
    const char* semaphore;
    const char* condition;
    const char* outcome;
    const char* taken;  // "" none tried
  } cases[] = {
      {"", "", "go", ""},
      {"free.sem", "", "go", "free.sem"},
      {"busy.sem", "", "semaphore taken", "busy.sem"},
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
    if (strcmp(c.condition, "FREE.SEM") != 0) world.visible.erase("FREE.SEM");
    ScheduleEntry entry = {};
    ResolvedNames names;
    strcpy(names.semaphore, c.semaphore);
    strcpy(names.condition, c.condition);
    EXPECT_STREQ(Name(TakeAndRecheck(entry, names, world)), c.outcome) << c.semaphore << " " << c.condition;
    EXPECT_EQ(world.taken, (c.taken[0] ? std::vector<std::string>{c.taken} : std::vector<std::string>{}))
        << c.semaphore << " " << c.condition;
  }
}

// Lines from memory, and what the scan told of them.
class Lines final : public LineSource {
 public:
  explicit Lines(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  int Next(ScheduleLine* line) override {
    if (next_ == texts_.size()) return 0;
    *line = Line(texts_[next_++]);
    return 1;
  }

 private:
  std::vector<std::string> texts_;
  size_t next_ = 0;
};

struct Told final : ScanListener {
  void Unread(size_t i, const ScheduleLine&, const ScanReading&) override { said += "unread " + std::to_string(i) + ";"; }
  void TooLongOnceWritten(size_t i, const ScheduleLine&, const ScanReading&) override {
    said += "too long " + std::to_string(i) + ";";
  }
  void Held(size_t i, const ScheduleLine&, const ScanReading&) override { said += "held " + std::to_string(i) + ";"; }
  std::string said;
};

// The scan asks about a condition and the rewrite only for an entry it would
// choose; a dry run asks for every due entry, and the choice is the same.
TEST(ScanForChoice, TheFirstMostOverdueThatFitsAndIsNotHeld) {
  const std::string tooLong = "1.5.1980 1:0 0:1 " + std::string(79, 's') + " " + std::string(79, 'c') + " @" +
                              std::string(73, 'a') + "\n";
  const std::vector<std::string> texts = {
      "2.5.1980 09:00 1:00 nul nul @less\n",   // 0: due, overdue less than 1
      "1.5.1980 09:00 1:00 nul flag @held\n",  // 1: the most overdue, held
      "bad\n",                                  // 2
      tooLong,                                  // 3: more overdue still, too long written back
      "2.5.1980 08:00 1:00 nul nul @chosen\n",  // 4
      "2.5.1980 08:00 1:00 nul flag @tie\n",    // 5: as overdue as 4, and held: never asked
      "4.5.1980 08:00 1:00 nul nul @later\n",   // 6: not due
  };
  for (bool everyDue : {false, true}) {
    SCOPED_TRACE(everyDue ? "every due entry" : "candidates only");
    FakeWorld world;
    world.visible = {"flag"};
    Lines lines(texts);
    Told told;
    Choice c;
    ASSERT_EQ(ScanForChoice(lines, kNow, Stalls{}, world, told, everyDue, &c), 0);
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.index, 4u);
    EXPECT_STREQ(c.entry.actionText, "@chosen");
    EXPECT_EQ(std::string(c.written, static_cast<size_t>(c.writtenLength)),
              "3.05.1980\t10:00\t01:00\tnul\tnul\t@chosen\r\n");
    EXPECT_EQ(c.line.offset, 0);  // Line() does not count offsets
    EXPECT_EQ(told.said, everyDue ? "held 1;unread 2;too long 3;held 5;" : "held 1;unread 2;too long 3;");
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
