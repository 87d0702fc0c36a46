// The scheduler's cycle on the real executable: which entry runs, in which
// order, how its line is rewritten, what is reported, and start-up in the
// scheduler's own directory. The clock stands at 3 May 1980, 09:12:30.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// Expected output can be a constant because the clock stands still: tests that set no clock of
// their own all see 3 May 1980, 09:12:30. Two blanks part the stamp from what follows.
const std::string kStamp = "03.05.80 09:12:30  ";

// The console and log lines of a '@' entry whose program does not exist.
std::string Missing(const std::string& program) {
  // On the console only the first of the two lines carries the stamp; the failure line stands
  // bare.
  return kStamp + "@" + program + "\r\nCan't execute " + program + "!\r\n";
}
std::string MissingLogged(const std::string& program) {
  // In the log both lines are stamped, so console and log have to be compared with different
  // strings.
  return kStamp + "@" + program + "\r\n" + kStamp + "Can't execute " + program + "!\r\n";
}

// The shown text keeps whatever line end it was read with, and CR LF is added after it. A line cut
// at its ';' thus gives one line end, while one reported whole gives two, which looks like a blank
// line.
std::string Malformed(const std::string& shown) { return "ERROR in events.shd in string:\r\n" + shown + "\r\n"; }

}  // namespace

TEST(Cycle, NothingDueEndsWithZeroAndDeletesLeftOverTemporary) {
  // The last schedule is the near miss: 09:13 is half a minute ahead of the clock, and the
  // day-long period of the other entry plays no part until that entry is due.
  const char* schedules[] = {
      "",
      ";only comments\r\n# and hash lines\r\n\r\n\n",
      "; a comment without line end",
      "3.5.1980 09:13 1:00 nul nul ?7\r\n4.5.1980 00:00 1.00:00 nul nul @later\n",  // not yet due
  };
  for (const char* schedule : schedules) {
    SCOPED_TRACE(schedule);
    SchedulerDir dir;
    dir.Write("events.shd", schedule);
    // Planted beforehand, since a run with nothing to rewrite would otherwise leave nothing to
    // show that the deletion took place.
    dir.Write("events.tmp", "left over by a run that stopped\r\n");
    RunOptions o;
    o.args = {"log.txt"};
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Compared byte for byte: bare LF ends and a missing last line end must survive a run in which
    // nothing is due.
    EXPECT_EQ(dir.Read("events.shd"), schedule);
    EXPECT_FALSE(dir.Exists("events.tmp"));
    EXPECT_EQ(dir.Read("log.txt"), "");
  }
}

// Both entries are five minutes overdue, so only their place in the file decides. Once the first
// is moved to 10:07 it is no longer due, and the second is the one left to choose.
TEST(Cycle, EquallyOverdueEntriesRunTopFirstEachInItsOwnCycle) {
  SchedulerDir dir;
  dir.Write("events.shd",
            "3.5.1980 09:07 1:00 nul nul @first\r\n"
            "3.5.1980 09:07 1:00 nul nul @second\r\n");
  RunOptions o;
  o.args = {"log.txt"};
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 0);
  // The first entry's action is over before the second is chosen.
  EXPECT_EQ(r.out, Missing("first") + Missing("second"));
  EXPECT_EQ(dir.Read("log.txt"), MissingLogged("first") + MissingLogged("second"));
  // A rewritten line has a fixed form: tabs between the fields, month and hours padded to two
  // digits, the day not padded. Other tests rely on the same form to tell a rewritten line from an
  // untouched one.
  EXPECT_EQ(dir.Read("events.shd"),
            "3.05.1980\t10:07\t01:00\tnul\tnul\t@first\r\n"
            "3.05.1980\t10:07\t01:00\tnul\tnul\t@second\r\n");
  EXPECT_FALSE(dir.Exists("events.tmp"));
}

// The file order is second, first, third, so a scheduler that simply went from top to bottom would
// fail here. Each action names its expected place in the output.
TEST(Cycle, MostOverdueFirstAllDueEntriesInOneRun) {
  SchedulerDir dir;
  dir.Write("events.shd",
            "3.5.1980 08:12 1.00:00 nul nul @second\r\n"  // 60 minutes overdue
            "; between\r\n"
            "3.5.1980 07:12 1.00:00 nul nul @first\r\n"  // 120
            "3.5.1980 09:07 1.00:00 nul nul @third\r\n"  // 5
            "3.5.1980 09:13 1.00:00 nul nul @never\r\n");
  RunOptions o;
  o.args = {"log.txt"};
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Missing("first") + Missing("second") + Missing("third"));
  EXPECT_EQ(dir.Read("log.txt"), MissingLogged("first") + MissingLogged("second") + MissingLogged("third"));
  // The daily entries move to 4 May at their own times. The entry for 09:13 keeps its blanks,
  // which shows that it was not written back.
  EXPECT_EQ(dir.Read("events.shd"),
            "4.05.1980\t08:12\t1.00:00\tnul\tnul\t@second\r\n"
            "; between\r\n"
            "4.05.1980\t07:12\t1.00:00\tnul\tnul\t@first\r\n"
            "4.05.1980\t09:07\t1.00:00\tnul\tnul\t@third\r\n"
            "3.5.1980 09:13 1.00:00 nul nul @never\r\n");
}

// Due times are compared by the minute: at 09:12:30 an entry for 09:12 is due, and one for 09:13
// waits although it is only 30 seconds off. The waiting entry comes first in the file, so being
// skipped must not stop the search.
TEST(Cycle, DueThisMinuteRunsOneMinuteLaterWaits) {
  SchedulerDir dir;
  dir.Write("events.shd",
            "3.5.1980 09:13 0:00 nul nul @later\r\n"
            "3.5.1980 09:12 1:00 nul nul @now\r\n");
  RunResult r = dir.Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Missing("now"));
  EXPECT_EQ(dir.Read("events.shd"),
            "3.5.1980 09:13 0:00 nul nul @later\r\n"
            "3.05.1980\t10:12\t01:00\tnul\tnul\t@now\r\n");
}

TEST(Cycle, ExistingConditionHoldsTheMostOverdueEntryBack) {
  // The fifth field names a file whose existence holds the entry back. At 09:12 the first entry is
  // 72 minutes overdue and the second 12, so the first would win if it were not held. The
  // differing exit codes tell which one ran.
  const std::string schedule =
      "3.5.1980 08:00 1:00 nul hold.flg ?1\r\n"
      "3.5.1980 09:00 1:00 nul nul ?2\r\n";
  {
    SchedulerDir dir;
    dir.Write("events.shd", schedule);
    dir.Write("hold.flg", "");
    RunResult r = dir.Run();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kStamp + "?2\r\n");
    // A held entry is not rescheduled: its line stays as it was, so it is still overdue the next
    // time the scheduler starts.
    EXPECT_EQ(dir.Read("events.shd"),
              "3.5.1980 08:00 1:00 nul hold.flg ?1\r\n"
              "3.05.1980\t10:00\t01:00\tnul\tnul\t?2\r\n");
  }
  {
    SchedulerDir dir;  // without the file the held entry is the one that runs
    dir.Write("events.shd", schedule);
    RunResult r = dir.Run();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(dir.Read("events.shd"),
              "3.05.1980\t10:00\t01:00\tnul\thold.flg\t?1\r\n"
              "3.5.1980 09:00 1:00 nul nul ?2\r\n");
  }
}

TEST(Cycle, ConditionPatternMatchesFilesButNotDirectoriesOrHiddenFiles) {
  struct Case {
    const char* condition;
    const char* file;       // made as a file
    const char* directory;  // made as a directory
    int exitCode;           // 2: held back, 1: ran
  };
  const Case cases[] = {
      {"*.flg", "x.flg", nullptr, 2},
      {"*.flg", nullptr, "d.flg", 1},
      {"*.flg", ".x.flg", nullptr, 1},
      {"*.flg", "x.flag", nullptr, 1},
      {"sub/*", "sub/x", "sub", 2},
      {"sub/*", nullptr, "sub", 1},
  };
  for (const Case& c : cases) {
    // Null stands for "not made" and must become "-" here, because appending a null char pointer
    // to a std::string is undefined.
    SCOPED_TRACE(std::string(c.condition) + " " + (c.file ? c.file : "-") + " " + (c.directory ? c.directory : "-"));
    SchedulerDir dir;
    std::string line = std::string("3.5.1980 08:00 1:00 nul ") + c.condition + " ?1\r\n";
    dir.Write("events.shd", line + "3.5.1980 09:00 1:00 nul nul ?2\r\n");
    // The directory comes first, since sub/x needs sub to exist before it can be written.
    if (c.directory) dir.MakeDirectory(c.directory);
    if (c.file) dir.Write(c.file, "");
    RunResult r = dir.Run();
    EXPECT_EQ(r.exitCode, c.exitCode);
    // The entries are numbered by their own exit codes, so one value in the table checks both the
    // exit code and the reported action.
    EXPECT_EQ(r.out, kStamp + "?" + std::to_string(c.exitCode) + "\r\n");
  }
}

// The ?5 entry is 72 minutes overdue and is chosen first. The other is due as well, yet its line
// stays unchanged because the run ends before another cycle. The first must already be rewritten
// by then: 08:00 plus one hour is 09:00, still past, so 10:00 is written.
TEST(Cycle, ExitCodeEntryEndsTheRunAfterRewriteAndReport) {
  SchedulerDir dir;
  dir.Write("events.shd",
            "3.5.1980 08:00 1:00 nul nul ?5 ;stop here\r\n"
            "3.5.1980 09:00 1:00 nul nul @later\r\n");
  RunOptions o;
  o.args = {"log.txt"};
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.out, kStamp + "?5 ;stop here\r\n");
  EXPECT_EQ(dir.Read("log.txt"), kStamp + "?5 ;stop here\r\n");
  EXPECT_EQ(dir.Read("events.shd"),
            "3.05.1980\t10:00\t01:00\tnul\tnul\t?5 ;stop here\r\n"
            "3.5.1980 09:00 1:00 nul nul @later\r\n");
  EXPECT_FALSE(dir.Exists("events.tmp"));
}

TEST(Cycle, OneShotEntryIsCommentedOutAndNeverRunsAgain) {
  SchedulerDir dir;
  dir.Write("events.shd", "1.5.1980 02:00 0:00 nul nul ?4\r\n");
  RunResult r = dir.Run();
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(r.out, kStamp + "?4\r\n");
  // A zero period leaves no next time to compute, so the start stays at 1 May 02:00 and a leading
  // ';' takes the entry out of use. The line is still put into the written form.
  EXPECT_EQ(dir.Read("events.shd"), ";1.05.1980\t02:00\t00:00\tnul\tnul\t?4\r\n");
  // Runs again in the same directory, on the schedule the first run left behind. Reading the ';'
  // line as an entry would give exit code 4 again.
  r = dir.Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.Read("events.shd"), ";1.05.1980\t02:00\t00:00\tnul\tnul\t?4\r\n");
}

TEST(Cycle, RescheduledToTheFirstOccurrenceAfterNow) {
  struct Case {
    const char* start;
    const char* period;
    const char* written;  // start and period as written back
  };
  // The period reads months.days.hours:minutes, with months and days optional, and is written back
  // normalized: 0:90 becomes 01:30, and 1.25:00 becomes 2.01:00, that is 49 hours. From 20 April
  // 09:00, seven such periods end on 2 May 15:00, and the eighth on 4 May 16:00. The one-minute
  // case has some 177,000 periods between its start and now.
  const Case cases[] = {
      {"3.5.1980 07:00", "2:00", "3.05.1980\t11:00\t02:00"},
      {"3.5.1980 08:12", "1:00", "3.05.1980\t10:12\t01:00"},  // one step lands on now: one more
      {"3.5.1980 06:30", "0:90", "3.05.1980\t09:30\t01:30"},
      {"1.5.1980 09:12", "1.00:00", "4.05.1980\t09:12\t1.00:00"},
      {"28.4.1980 12:00", "2.12:00", "3.05.1980\t12:00\t2.12:00"},
      {"20.4.1980 09:00", "1.25:00", "4.05.1980\t16:00\t2.01:00"},
      {"31.12.1979 23:59", "0:01", "3.05.1980\t09:13\t00:01"},
      {"3.3.1980 10:00", "1.0.00:00", "3.05.1980\t10:00\t1.0.00:00"},
      {"3.4.1980 09:12", "1.0.00:00", "3.06.1980\t09:12\t1.0.00:00"},
      {"31.1.1980 10:00", "1.0.00:00", "3.05.1980\t10:00\t1.0.00:00"},  // 31.02 is 03.03
      {"3.4.1980 09:00", "1.1.00:00", "4.05.1980\t09:00\t1.1.00:00"},
      {"3.5.1979 09:30", "12.0.00:00", "3.05.1980\t09:30\t12.0.00:00"},
      {"3.5.1970 09:00", "1.0.00:00", "3.06.1980\t09:00\t1.0.00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.period);
    SchedulerDir dir;
    // An exit-code entry ends the run after one rewrite, so the file shows the result of a single
    // rescheduling even for the shortest period.
    dir.Write("events.shd", std::string(c.start) + " " + c.period + " nul nul ?7\r\n");
    RunResult r = dir.Run();
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(dir.Read("events.shd"), std::string(c.written) + "\tnul\tnul\t?7\r\n");
  }
}

TEST(Cycle, MalformedLinesAreReportedAsCutAndLeftInTheFile) {
  SchedulerDir dir;
  // The valid ?7 entry stands next to last, with malformed lines on both sides, so the test also
  // shows that bad lines neither hide a good one nor stop the reading.
  const std::string schedule =
      "1.5.1980 10:00 nul nul @x ;no period\r\n"       // 1: cut at the ';'
      "garbage\n"                                       // 1: whole, LF and all
      "   \r\n"                                         // blanks only: not a comment
      "1.5.1980 10:00 0:30 nul nul prog ;@in comment\r\n"  // 3: cut at the ';'
      "1.5.1980 10:00 0:30 nul nul prog\r\n"            // 3: whole
      "1.5.1980 10:00 0:30 nul nul ?x ;note\r\n"        // 2: whole, comment included
      "1.5.1980 10:00 0:30 nul nul ?-1\r\n"             // 2
      "3.5.1980 09:00 1:00 nul nul ?7\r\n"
      "1.5.1980 10:00 0:30 nul nul ?";                  // 2: last line, no line end
  dir.Write("events.shd", schedule);
  RunResult r = dir.Run();
  EXPECT_EQ(r.exitCode, 7);
  // The reports come in file order and before the ?7 line, even for the malformed line below that
  // entry: the schedule is read to its end before an action runs. The bare LF after "garbage"
  // comes out as CR LF on the console.
  EXPECT_EQ(r.out, Malformed("1.5.1980 10:00 nul nul @x ") + Malformed("garbage\r\n") + Malformed("   \r\n") +
                       Malformed("1.5.1980 10:00 0:30 nul nul prog ") +
                       Malformed("1.5.1980 10:00 0:30 nul nul prog\r\n") +
                       Malformed("1.5.1980 10:00 0:30 nul nul ?x ;note\r\n") +
                       Malformed("1.5.1980 10:00 0:30 nul nul ?-1\r\n") + Malformed("1.5.1980 10:00 0:30 nul nul ?") +
                       kStamp + "?7\r\n");
  std::string expected = schedule;
  std::string old = "3.5.1980 09:00 1:00 nul nul ?7\r\n";
  // Only the ?7 line may differ. The malformed lines stay as they were, including the bare LF that
  // the console showed as CR LF.
  expected.replace(expected.find(old), old.size(), "3.05.1980\t10:00\t01:00\tnul\tnul\t?7\r\n");
  EXPECT_EQ(dir.Read("events.shd"), expected);
}

TEST(Cycle, RewriteChangesOnlyTheChosenLine) {
  // From 1 May 02:00 in steps of a day, 3 May 02:00 is already past, so 4 May is written.
  const std::string written = "4.05.1980\t02:00\t1.00:00\tnul\tnul\t?7\r\n";
  // 253 characters and CR LF: the longest line read whole.
  const std::string wide = "1.5.1980" + std::string(200, ' ') + "02:00 1.00:00 nul nul ?7";
  // The unpadded text has 232 characters, so 21 blanks bring it to 253, and CR LF makes 255 bytes.
  const std::string padded = wide + std::string(253 - wide.size(), ' ');
  // The end of this comment looks like an overdue entry. If an overlong line were read in pieces
  // and a later piece taken for a line of its own, ?8 could run and the exit code would give it
  // away.
  const std::string longComment = ";" + std::string(1000, 'x') + "1.5.1980 02:00 1.00:00 nul nul ?8\r\n";
  struct Case {
    const char* name;
    std::string before, chosen, after;
    std::string written;
  };
  // The chosen line is written with CR LF whatever ended it before, even when it had no line end.
  // Its neighbours keep theirs, stray CR and missing last line end included. The CR LF case also
  // shows NUL and Nul written back as nul.
  const Case cases[] = {
      {"LF only", ";head\n#hash\n\n3.5.1980 10:00 1:00 nul nul ?1\n", "1.5.1980 02:00 1.00:00 nul nul ?7\n",
       "\n; tail\n3.5.1980 11:00 1:00 nul nul ?2\n; no line end", written},
      {"CR LF", ";head\r\n\r\n; a\rstray CR\r\n", "1.5.1980  02:00\t1.00:00 NUL Nul ?7\r\n",
       "3.5.1980 11:00 1:00 nul nul ?2\r\n;last\r\n", written},
      {"mixed", "; cr lf\r\n; lf\n", "1.5.1980 02:00 1.00:00 nul nul ?7\n", "; cr lf\r\n\n", written},
      {"chosen first", "", "1.5.1980 02:00 1.00:00 nul nul ?7\r\n", "; rest\r\n", written},
      {"chosen last without line end", "; c\r\n", "1.5.1980 02:00 1.00:00 nul nul ?7", "", written},
      {"chosen alone without line end", "", "1.5.1980 02:00 1.00:00 nul nul ?7", "", written},
      {"chosen the longest line read whole", "; c\r\n", padded + "\r\n", "; d\r\n",
       "4.05.1980\t02:00\t1.00:00\tnul\tnul\t?7" + std::string(253 - wide.size(), ' ') + "\r\n"},
      {"between long comments", longComment, "1.5.1980 02:00 1.00:00 nul nul ?7\r\n", longComment, written},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerDir dir;
    dir.Write("events.shd", c.before + c.chosen + c.after);
    RunResult r = dir.Run();
    EXPECT_EQ(r.exitCode, 7);
    // The expected report is the written line from its '?' on, less the two bytes of CR LF. Blanks
    // after the action belong to it: the padded case reports ?7 followed by 21 blanks.
    EXPECT_EQ(r.out, kStamp + c.written.substr(c.written.find('?'), c.written.size() - c.written.find('?') - 2) +
                         "\r\n");
    EXPECT_EQ(dir.Read("events.shd"), c.before + c.written + c.after);
  }
}

// The chosen line is 35 bytes long and its new form 36, so everything after it moves by one byte.
// Head sizes just below, at and just above the block sizes would expose a byte lost or doubled
// where two blocks meet.
TEST(Cycle, HeadAndTailAroundTheBlockSize) {
  const std::string chosen = "1.5.1980 02:00 1.00:00 nul nul ?7\r\n";
  const std::string written = "4.05.1980\t02:00\t1.00:00\tnul\tnul\t?7\r\n";
  // The tail is longer than 8 KiB, so copying it crosses a block end too. Its last entry is not
  // due and must arrive intact.
  const std::string tail = CommentLines(9000) + "3.5.1980 11:00 1:00 nul nul ?2\r\n";
  // 8180, 32752: the chosen line straddles the end of the first 8 or 32 KiB.
  for (size_t head : {size_t{8180}, size_t{8191}, size_t{8192}, size_t{8193}, size_t{16384}, size_t{32752},
                      size_t{32767}, size_t{32768}, size_t{32769}}) {
    SCOPED_TRACE(head);
    SchedulerDir dir;
    std::string before = CommentLines(head);
    // The cases mean something only if the head has exactly the size asked for; otherwise the
    // chosen line would miss the boundary unnoticed.
    ASSERT_EQ(before.size(), head);
    dir.Write("events.shd", before + chosen + tail);
    RunResult r = dir.Run();
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out, kStamp + "?7\r\n");
    std::string got = dir.Read("events.shd");
    EXPECT_EQ(got.size(), head + written.size() + tail.size());
    // Compared inside EXPECT_TRUE so that a failure prints a short message and not two files of
    // many kilobytes.
    EXPECT_TRUE(got == before + written + tail) << "the rewritten file differs";
  }
}

TEST(Startup, WorksInItsOwnDirectoryFromAnyCurrentDirectory) {
  SchedulerDir dir;
  TempDir elsewhere;
  // The condition names a file that exists only in the other directory, so looking it up in the
  // wrong place would hold this entry back and the exit code would not be 7.
  const std::string schedule = "3.5.1980 09:00 1:00 nul hold.flg ?7\r\n";
  dir.Write("events.shd", schedule);
  dir.MakeDirectory("logs");
  // What lies in the current directory counts for nothing.
  WriteFile(elsewhere / "events.shd", "3.5.1980 08:00 1:00 nul nul ?1\r\n");
  // Together with the schedule beside it this is a decoy: reading that schedule would give exit
  // code 1, and finding this file would hold back the real entry.
  WriteFile(elsewhere / "hold.flg", "");
  RunOptions o;
  o.cwd = elsewhere.path();
  // A relative log name is resolved against the scheduler's directory too; logs exists only there.
  o.args = {"logs/run.log"};
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Read("logs/run.log"), kStamp + "?7\r\n");
  EXPECT_EQ(dir.Read("events.shd"), "3.05.1980\t10:00\t01:00\tnul\thold.flg\t?7\r\n");
  EXPECT_EQ(ReadFile(elsewhere / "events.shd"), "3.5.1980 08:00 1:00 nul nul ?1\r\n");
  EXPECT_FALSE(FileExists(elsewhere / "logs"));
  EXPECT_FALSE(FileExists(elsewhere / "events.tmp"));
}

TEST(Startup, LogIsAppendedToOrCreated) {
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing log" : "missing log");
    SchedulerDir dir;
    dir.Write("events.shd", "3.5.1980 09:00 1:00 nul nul ?7\r\n");
    const std::string earlier = exists ? "02.05.80 10:00:00  ?7\r\n" : "";
    if (exists) dir.Write("log.txt", earlier);
    RunOptions o;
    // Arguments after the log name have no effect, and no file is made from them.
    o.args = {"log.txt", "ignored", "too"};
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.Read("log.txt"), earlier + kStamp + "?7\r\n");
    EXPECT_FALSE(dir.Exists("ignored"));
  }
}

TEST(Startup, LogThatCannotBeOpenedIsReportedAndTheRunGoesOn) {
  // The limit is 127 characters: 124 letters and ".txt" make 128, one too many.
  const std::string tooLong = std::string(124, 'l') + ".txt";  // 128 characters
  // The schedule itself, by any name, would be read for ever as the run logs to it.
  for (const std::string& name : {std::string("no-such-dir/log.txt"), std::string("a-directory"), tooLong,
                                  std::string("events.shd"), std::string("./events.shd")}) {
    SCOPED_TRACE(name);
    SchedulerDir dir;
    dir.MakeDirectory("a-directory");
    // Two entries, so that the run has to carry on through a further cycle after the log was
    // refused. The expected error text also shows that the refusal is reported once, not for each
    // entry.
    dir.Write("events.shd", "3.5.1980 09:00 1:00 nul nul @first\r\n3.5.1980 09:10 1:00 nul nul ?7\r\n");
    RunOptions o;
    o.args = {name};
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.err, "Can't open log-file " + name + "!\r\n");
    EXPECT_EQ(r.out, Missing("first") + kStamp + "?7\r\n");
    EXPECT_EQ(r.exitCode, 7);
    // For the two names of the schedule itself this also proves that no log line was added to it.
    EXPECT_EQ(dir.Read("events.shd"),
              "3.05.1980\t10:00\t01:00\tnul\tnul\t@first\r\n3.05.1980\t10:10\t01:00\tnul\tnul\t?7\r\n");
    EXPECT_FALSE(dir.Exists(tooLong));
  }
  // 127 characters still fit.
  SchedulerDir dir;
  dir.Write("events.shd", "3.5.1980 09:00 1:00 nul nul ?7\r\n");
  RunOptions o;
  // Dropping one letter gives exactly 127 characters, the longest name accepted.
  o.args = {tooLong.substr(1)};
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Read(tooLong.substr(1)), kStamp + "?7\r\n");
}

#ifndef _WIN32
// A log that could block the run for ever (a full pipe) or is no file at all
// is refused, and the run goes on; the null device is a log that keeps nothing.
TEST(Startup, LogThatIsNoFileIsRefused) {
  SKIP_ON_WINDOWS("named pipes and sockets of this machine are not Windows pipes under wine");
  const std::string schedule = "3.5.1980 09:00 1:00 nul nul ?7\r\n";
  for (const std::string name : {"fifo", "socket"}) {
    SCOPED_TRACE(name);
    SchedulerDir dir;
    dir.Write("events.shd", schedule);
    // Holds the descriptor open for the whole run: a pipe's contents are lost once its last
    // descriptor is closed, and the pipe would then no longer be full.
    int keep = -1;
    if (name == "fifo") {
      ASSERT_EQ(mkfifo((dir / name).c_str(), 0644), 0);
      // Full already, with nobody reading: a log write there would wait for ever.
      keep = open((dir / name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(keep, 0);
      std::string block(4096, 'x');
      // Ends when write returns -1 because the pipe has no room left; on a blocking descriptor the
      // test itself would hang here.
      while (write(keep, block.data(), block.size()) > 0) {
      }
    } else {
      keep = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      struct sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir / name).c_str());
      // Binding is what creates the socket's entry in the directory; without it the name would
      // simply be missing and the scheduler could create a log there.
      ASSERT_EQ(bind(keep, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    }
    RunOptions o;
    o.args = {name};
    // Sets a bound on the run, since the failure this test looks for is one that would not end by
    // itself.
    o.timeoutSeconds = 20;
    RunResult r = dir.Run(o);
    close(keep);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.err, "Can't open log-file " + name + "!\r\n");
    EXPECT_EQ(r.out, kStamp + "?7\r\n");
    EXPECT_EQ(dir.Read("events.shd"), "3.05.1980\t10:00\t01:00\tnul\tnul\t?7\r\n");
  }
  // The counterpart to the refusals: a device is not a regular file either, yet this one is
  // accepted without a message.
  SchedulerDir dir;
  dir.Write("events.shd", schedule);
  RunOptions o;
  o.args = {"/dev/null"};
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(r.err, "");
}
#endif

TEST(Report, TimeStampCountsTheYearFrom1900) {
  struct Case {
    const char* clock;
    const char* start;
    const char* line;
  };
  // The year is printed as the number of years since 1900, so 2000 gives 100 and takes three
  // digits. The clock is written year first and the start day first; both name the same minute,
  // which makes the entry due whatever the seconds are.
  const Case cases[] = {
      {"1980-03-05 07:08:09", "5.3.1980 07:08", "05.03.80 07:08:09  ?3\r\n"},
      {"1999-12-31 23:59:59", "31.12.1999 23:59", "31.12.99 23:59:59  ?3\r\n"},
      {"2000-01-02 00:00:00", "2.1.2000 00:00", "02.01.100 00:00:00  ?3\r\n"},
      {"2001-03-05 07:08:09", "5.3.2001 07:08", "05.03.101 07:08:09  ?3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    SchedulerDir dir;
    // With a zero period no next time comes into play, so the cases depend on the stamp alone.
    dir.Write("events.shd", std::string(c.start) + " 0:00 nul nul ?3\r\n");
    RunOptions o;
    o.clock = c.clock;
    o.args = {"log.txt"};
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(dir.Read("log.txt"), c.line);
  }
}
