// sched-check on the real executable: its report of lines, reasons and
// warnings, the coming runs, the dry run against what the scheduler then
// really does under the same frozen clock, and its exit statuses. The
// clock stands at 3 May 1980, 09:12:30 unless a test says otherwise.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/check_output.h"
#include "e2e/harness.h"

namespace {

// Runs the checker in the scheduler directory, on events.shd by name.
RunResult Check(const SchedulerDir& dir, std::vector<std::string> args = {}) {
  // Running in the schedule's own directory keeps the name in the report down to "events.shd",
  // which the expected texts rely on, and lets relative semaphore and condition names refer to
  // files the test made there.
  RunOptions o;
  o.cwd = dir.path();
  o.args = args;
  // The schedule goes last, so callers pass just options, and an option that takes a value, such
  // as --next, must be given together with it.
  o.args.push_back("events.shd");
  return dir.RunCheck(o);
}

// The actions of the events the scheduler printed, in order.
std::vector<std::string> EventsRun(const std::string& console) {
  // Picks the event lines out of the scheduler's console output by their time stamp. Messages such
  // as "Can't execute" and the output of the actions carry no stamp and are passed over.
  std::vector<std::string> actions;
  for (std::string l : Lines(console)) {
    // Lines splits at LF, so the CR of the scheduler's CR LF is still at the end and would spoil
    // the comparison with the action text.
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // The stamp is the frozen default clock, written out. A test that sets another clock gets an
    // empty list from here and has to find its event lines in another way.
    const std::string stamp = "03.05.80 09:12:30  ";
    // A line shorter than the stamp simply compares unequal, so no length check is needed first.
    // What follows the two blanks is the action as the schedule writes it.
    if (l.compare(0, stamp.size(), stamp) == 0) actions.push_back(l.substr(stamp.size()));
  }
  return actions;
}

// Maps each name in the directory to its content, so that comparing two snapshots shows a file
// that was created, deleted or changed. Subdirectories are noted by name and not entered. The map
// is sorted, so the order in which the directory is listed does not matter.
std::map<std::string, std::string> Snapshot(const SchedulerDir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    files[name] = e.is_regular_file() ? dir.Read(name) : "<dir>";
  }
  return files;
}

}  // namespace

// Compares the whole report byte for byte, with one entry overdue, one far ahead and one due this
// minute. The schedule mixes CR LF with LF and blanks with tabs, and none of that may show in the
// fields. In the last entry 0:90 is 90 minutes, shown as 01:30, so after 09:12 it comes again at
// 10:42.
TEST(Check, ListsEveryLineWithTheFieldsAndNextRunTheSchedulerSees) {
  SchedulerDir dir;
  dir.Write("events.shd",
            "; a daily backup\r\n"
            "\r\n"
            "1.5.1980 02:00 1.00:00 job.sem job.sem @backup.exe /all ;note\r\n"
            "# hash comment\n"
            "31.1.1981 10:00\t1.0.00:00\tnul\tNUL\t?7\n"
            "3.5.1980 9:12 0:90 %JOB%.sem nul &run it\n");
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"events.shd"};
  // The report must show the semaphore both as written, %JOB%.sem, and as it is after expansion,
  // nightly.sem.
  o.env["JOB"] = "nightly";
  // The expected text names the platform's default shell, which a COMSPEC inherited from the
  // machine running the tests would replace.
  o.unset = {"COMSPEC"};
  RunResult r = dir.RunCheck(o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");
  // The figures follow from the clock at 09:12 on 3 May 1980. From there to 31 January 1981 10:00
  // are 28 days left in May, 214 from June to December and 31 in January, which makes 273 days,
  // and 48 minutes.
  EXPECT_EQ(r.out,
            "events.shd:1: comment\n"
            "events.shd:2: blank\n"
            "events.shd:3: entry\n"
            "    start      1.05.1980 02:00\n"
            "    period     1.00:00 (every 1 day)\n"
            "    semaphore  job.sem\n"
            "    condition  job.sem\n"
            "    mode       @ (program, waited for; an exit code other than 0 is told)\n"
            "    action     @backup.exe /all ;note\n"
            "    next run   now (due since 1.05.1980 02:00, 2 days 7 hours 12 minutes overdue); then 4.05.1980 02:00\n"
            + std::string(kWindowsTarget
                              ? "    runs       the program 'backup.exe' with the command line 'backup.exe /all'\n"
                                "    found      " + kFoundNothing + "\"Can't execute backup.exe!\"\n"
                                "    split      2 words, as a program's C runtime splits the command line:\n"
                                "    word 1     'backup.exe'\n"
                                "    word 2     '/all'\n"
                              : "    runs       the program 'backup.exe' with 2 words\n"
                                "    word 1     'backup.exe'\n"
                                "    word 2     '/all'\n"
                                "    found      " + kFoundNothing + "\"Can't execute backup.exe!\"\n") +
            "events.shd:4: comment\n"
            "events.shd:5: entry\n"
            "    start      31.01.1981 10:00\n"
            "    period     1.0.00:00 (every 1 month)\n"
            "    semaphore  nul\n"
            "    condition  nul\n"
            "    mode       ? (end the scheduler with exit code 7)\n"
            "    action     ?7\n"
            "    next run   31.01.1981 10:00 (in 273 days 48 minutes); then 31.02.1981 10:00\n"
            "events.shd:5: warning: a month period from day 31: the day is not clamped, so 31.02.1981 counts as "
            "3.03.1981 10:00, and the run after it is on 3.04.1981 10:00; from there the entry keeps to day 3\n"
            "events.shd:6: entry\n"
            "    start      3.05.1980 09:12\n"
            "    period     01:30 (every 1 hour 30 minutes)\n"
            "    semaphore  %JOB%.sem (expands to nightly.sem)\n"
            "    condition  nul\n"
            "    mode       & (command through the shell, not waited for; its end is not told)\n"
            "    action     &run it\n"
            "    next run   now (due this minute); then 3.05.1980 10:42\n"
            "    runs       " + std::string(kWindowsTarget ? "cmd.exe /c" : "/bin/sh -c") + " 'run it'\n"
            "events.shd: 6 lines: 3 entries, 3 comments or blank lines, 0 malformed; 1 warning; times as at "
            "3.05.1980 09:12\n");
}

// Each case is one line that is no entry, with the full report line expected for it. Columns count
// from 1: in "1.5.x" the 'x' is the fifth character, so the report says 1:5. The same line then
// goes to the scheduler, which has to refuse it as well.
TEST(Check, MalformedLinesSayWhichFieldAndWhere) {
  // One character over the 79 that a semaphore or condition may have.
  const std::string longName(80, 's');
  // 128 characters with the mode character, one over the 127 that fit in the action text.
  const std::string longAction = "@" + std::string(127, 'a');
  struct Case {
    // A std::string, because one line holds a NUL byte and is built with its length given: 34
    // characters up to the blank after "!echo", then 'a', NUL and 'b' make 37, and the NUL is at
    // column 36. From a plain literal the text would end before it.
    std::string line;
    std::string report;  // the whole report line
  } cases[] = {
      {"1.5.x 10:00 0:30 nul nul @bad",
       "events.shd:1:5: malformed: the year could not be read: found 'x' where a number should be"},
      {"1-5-1980 10:00 0:30 nul nul @x",
       "events.shd:1:2: malformed: '.' should follow the day right after its digits: found '-'"},
      {"1.5.1980 10:00 1.2.3 nul nul @x",
       "events.shd:1:21: malformed: ':' should follow the hours of the period right after its digits: found a blank"},
      {"1.5.1980 10:00 nul nul @x",
       "events.shd:1:16: malformed: the hours of the period could not be read: found 'n' where a number should be"},
      {"1.5.1980 10:00 -0:30 nul nul @x",
       "events.shd:1:16: malformed: the hours of the period could not be read: found '-': numbers take no sign "
       "where a number should be"},
      {"1.5.19!80 10:00 0:30 nul nul @x",
       "events.shd:1:7: malformed: the hour could not be read: found '!' where a number should be ('!' is a mode "
       "character: it begins the action, which may only follow all the fields)"},
      {"1.5.1980 10:00 0:30 nul @x",
       "events.shd:1:27: malformed: the action is missing: the line ends there (an entry needs a semaphore, a "
       "condition and an action after the period; write nul for no semaphore or condition)"},
      {"1.5.1980 10:00 0:30 nul nul ;@x",
       "events.shd:1:29: malformed: the action is missing: the comment (';') begins there (an entry needs a "
       "semaphore, a condition and an action after the period; write nul for no semaphore or condition)"},
      {"1.5.1980 10:00 0:30 nul nul prog",
       "events.shd:1:33: malformed: no mode character (?, !, @, & or ^) in the line: the action must begin with one"},
      {"1.5.1980 10:00 0:30 nul nul prog ;@x",
       "events.shd:1:34: malformed: no mode character (?, !, @, & or ^) stands before the first ';': the action "
       "must begin with one, and everything from ';' on is a comment"},
      {"1.5.1980 10:00 0:30 nul nul ?-1",
       "events.shd:1:29: malformed: '?' has no number after it: it needs the exit code, a number without sign "
       "(such as ?7)"},
      {"1.13.1980 10:00 0:30 nul nul @x", "events.shd:1:3: malformed: the month 13 is outside 1 to 12"},
      {"1.0.1980 10:00 0:30 nul nul @x", "events.shd:1:3: malformed: the month 0 is outside 1 to 12"},
      {"1.5.1980 10:00 99999999:00 nul nul @x",
       "events.shd:1:16: malformed: the period is longer than 2147483647 minutes (about 4083 years), the longest "
       "a period may be"},
      {"1.5.1980 10:00 0:30 " + longName + " nul @x",
       "events.shd:1:21: malformed: the semaphore has 80 characters; at most 79 fit"},
      {"1.5.1980 10:00 0:30 nul " + longName + " @x",
       "events.shd:1:25: malformed: the condition has 80 characters; at most 79 fit"},
      {"1.5.1980 10:00 0:30 nul nul " + longAction,
       "events.shd:1:29: malformed: the action text has 128 characters (its comment included); at most 127 fit"},
      {"1.5.1980 10:00 0:30 nul %LONG%/0123456789 @x",
       "events.shd:1:25: malformed: the condition '%LONG%/0123456789' does not fit in 79 characters once %LONG% is "
       "expanded: each run reports the entry and passes it over"},
      {"1.5.1980 10:00 0:30 x%long%%LONG% nul @x",
       "events.shd:1:21: malformed: the semaphore 'x%long%%LONG%' does not fit in 79 characters once %LONG% is "
       "expanded: each run reports the entry and passes it over"},
      {"1.5.1980 10:00 0:30 %LINES%.sem nul @x",
       "events.shd:1:21: malformed: the semaphore '%LINES%.sem' cannot be used: the value of %LINES% holds a line "
       "end, which no name written in the file can: each run reports the entry and passes it over"},
      {"1.5.1980 10:00 0:30 nul %LINES% @x",
       "events.shd:1:25: malformed: the condition '%LINES%' cannot be used: the value of %LINES% holds a line end, "
       "which no name written in the file can: each run reports the entry and passes it over"},
      {"1.5.1980 10:00 0:30 nul %EMPTY% @x",
       "events.shd:1:25: malformed: the condition '%EMPTY%' is empty once %EMPTY% is expanded: each run reports the "
       "entry and passes it over"},
      // Numbers are never narrowed into their fields.
      {"300.1.2020 07:00 1:00 nul nul @x",
       "events.shd:1:1: malformed: 300 is too large for the day: at most 255; the line is refused rather than "
       "read as another number"},
      {"1.257.2020 07:00 1:00 nul nul @x", "events.shd:1:3: malformed: the month 257 is outside 1 to 12"},
      {"1.1.65537 07:00 1:00 nul nul @x",
       "events.shd:1:5: malformed: 65537 is too large for the year: at most 65535; the line is refused rather than "
       "read as another number"},
      {"30.12.2020 07:00 4294967296:00 nul nul @x",
       "events.shd:1:18: malformed: 4294967296 is too large for the hours of the period: at most 4294967295 (32 "
       "bits); the line is refused rather than read as another number"},
      {"1.1.2020 07:00 99999999.0.00:00 nul nul @x",
       "events.shd:1:16: malformed: 99999999 is too large for the months of the period: at most 255; the line is "
       "refused rather than read as another number"},
      {"1.6.1980 10:00 1:00 nul nul ? 99999999999999999999",
       "events.shd:1:31: malformed: 99999999999999999999 is too large for the exit code: at most 4294967295 (32 "
       "bits); the line is refused rather than read as another number"},
      // Bytes no entry holds, and a line longer than the scheduler reads.
      {std::string("1.1.2020 07:00 1:00 nul nul !echo a\0b", 37),
       "events.shd:1:36: malformed: a NUL byte stands here: the scheduler refuses the line, which a NUL would cut "
       "short"},
      {"1.1.2020 07:00 1:00 nul nul !echo a\rb",
       "events.shd:1:36: malformed: a CR (carriage return) stands here, not right before the line feed: the "
       "scheduler refuses the line (in a file whose lines end in CR alone the lines run together into one)"},
      {"1.1.2020 07:00 1:00 nul nul !echo " + std::string(220, 'x'),
       "events.shd:1: malformed: the line has 256 bytes with its line end; the scheduler reads at most 254 before "
       "the line feed (253 before CR LF) as one line, so it refuses the whole line and runs nothing of it (a "
       "comment may be longer: begin it with ';')"},
      {"1.6.1980 10:00 0:30 j!ob nul @x",
       "events.shd:1:22: malformed: the mode character '!' stands inside the semaphore: the action would begin "
       "there and be written back after it again at every run, so the line is refused (mode characters ? ! @ & ^ "
       "may not appear in the date, period, semaphore or condition)"},
      {"1.6.1980 10:00 0:30 nul ^cond @x",
       "events.shd:1:25: malformed: the mode character '^' stands inside the condition: the action would begin "
       "there and be written back after it again at every run, so the line is refused (mode characters ? ! @ & ^ "
       "may not appear in the date, period, semaphore or condition)"},
      {"1.6.1980 10:00 0:3@0 nul nul !x",
       "events.shd:1:19: malformed: a blank should part the minutes of the period from the semaphore: found '@' "
       "right after its last digit ('@' is a mode character: it begins the action, which may only follow all the "
       "fields)"},
      {"1.1.2026 10:00 0:30nul nul ?1",
       "events.shd:1:20: malformed: a blank should part the minutes of the period from the semaphore: found 'n' "
       "right after its last digit"},
      // Seconds in the period: the semaphore would begin at ':00'.
      {"1.1.2026 10:00 1:00:00 nul nul @x",
       "events.shd:1:20: malformed: a blank should part the minutes of the period from the semaphore: found ':' "
       "right after its last digit"},
      {"   \t",
       "events.shd:1: malformed: no entry: the line holds only blanks, and only lines beginning with ';' or '#', "
       "or empty lines, are comments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SchedulerDir dir;
    // The added line end counts towards the length limit. The case with 220 times 'x' has 34
    // characters before them, so 254, and 256 bytes with CR LF.
    dir.Write("events.shd", c.line + "\r\n");
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"events.shd"};
    // %LONG%/0123456789 is 17 characters as written, well within the limit, but 70 and 11 make 81
    // once it is expanded, which is over 79.
    o.env["LONG"] = std::string(70, 'L');
    // The value holds line ends with the text of a whole entry between them. A name expanded to
    // this could never be written in the file as one field, so the entry has to be refused.
    o.env["LINES"] = "x\r\n1.1.2020 10:00 00:00 nul nul !echo INJECTED\r\ny";
    // Set but empty, which differs from a variable that is not set: the condition expands to
    // nothing at all.
    o.env["EMPTY"] = "";
    RunResult r = dir.RunCheck(o);
    // A malformed line is what makes the checker return 1; the scheduler, run next on the same
    // file, still returns 0 because it passes over the line and goes on.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(HasLine(r.out, c.report)) << r.out;
    // The scheduler agrees that the line is no entry, and leaves it.
    RunResult s = dir.Run(o);
    EXPECT_EQ(s.exitCode, 0);
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix: the error has to be the first thing the scheduler prints.
    EXPECT_EQ(s.out.rfind("ERROR in events.shd", 0), 0u) << s.out;
    // The refused line must stay in the file byte for byte, so that its owner can still correct
    // it.
    EXPECT_EQ(dir.Read("events.shd"), c.line + "\r\n");
  }
}

// What the file as a whole is: told once, at its first line.
TEST(Check, TellsOfTheFilesEncodingAndLineEnds) {
  // No line end here: each case adds its own, as the line end is part of what is tested.
  const std::string entry = "1.6.1980 10:00 1:00 nul nul @a";
  std::string utf16 = "\xFF\xFE";
  // Little-endian UTF-16: after the byte-order mark FF FE each ASCII character is followed by a
  // zero byte. The zero is added to a std::string as a character, so it does not end the text.
  for (char ch : entry + "\r\n") utf16 += std::string(1, ch) + '\0';
  struct Case {
    std::string file;
    std::string said;
    // The byte-order mark is harmless and leaves the status at 0. The file with CR alone is told
    // of as a warning, yet 1 is expected, since read as one line it holds no entry that could run.
    int exitCode;
  } cases[] = {
      {"\xEF\xBB\xBF" + entry + "\r\n",
       "events.shd:1: warning: the file begins with a UTF-8 byte-order mark (as some editors and PowerShell write "
       "it): the scheduler passes over it and keeps it when it rewrites the file",
       0},
      {entry + "\r" + entry + "\r",
       "events.shd:1: warning: the lines of this file end in CR alone (an old Mac editor, or a broken conversion): "
       "the scheduler reads the whole file as one line and runs nothing of it; save it with LF or CR LF line ends",
       1},
      {utf16,
       "events.shd:1: malformed: the file is UTF-16 text (two bytes a character), which the scheduler cannot read: "
       "save it as UTF-8 or ANSI",
       1},
  };
  for (const Case& c : cases) {
    SchedulerDir dir;
    dir.Write("events.shd", c.file);
    RunResult r = Check(dir);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(HasLine(r.out, c.said)) << r.out;
  }
}

// A schedule another user could have written, or put in its place, runs
// their commands as whoever runs the scheduler; as root it is refused.
TEST(Check, WarnsWhereAnotherUserCouldHaveWrittenTheSchedule) {
  SKIP_ON_WINDOWS("no owners and permission bits there");
#ifndef _WIN32
  SchedulerDir dir;
  dir.Write("events.shd", "1.6.1980 10:00 1:00 nul nul @a\r\n");
  // The schedule itself keeps its own mode. What counts is the directory: whoever may write it can
  // rename or delete the file and put another in its place.
  dir.SetMode(".", 0777);
  RunResult r = Check(dir);
  // Takes the write permission back before the checks that follow, so the directory is private
  // again whatever they find.
  dir.SetMode(".", 0700);
  // The wording depends on who runs the tests: root is told that the scheduler refuses the
  // schedule, another user that it runs the commands in their name.
  const std::string who = geteuid() == 0 ? "run as root, the scheduler refuses this schedule and runs nothing: "
                                         : "another user could have written this schedule, whose commands the "
                                           "scheduler runs as you (and which it refuses when run as root): ";
  // A warning alone leaves the status at 0, even where root's scheduler would run nothing.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(HasLine(r.out, "events.shd:1: warning: " + who +
                                 "every user may write its directory . (mode 0777) and put another file in its "
                                 "place: chmod o-w ., or chmod +t . so that only a file's owner may replace it"))
      << r.out;
  // The same directory with the sticky bit: only a file's owner may replace it.
  dir.SetMode(".", 01777);
  r = Check(dir);
  dir.SetMode(".", 0700);
  EXPECT_EQ(r.out.find("others-may-write"), std::string::npos);
  // Both wordings are looked for, this one and the one for root below, so the check holds for
  // whichever user runs the tests.
  EXPECT_EQ(r.out.find("another user could"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("run as root, the scheduler refuses"), std::string::npos) << r.out;
#endif
}

// The line is shown with an indent of four blanks and the caret below it. Each tab of the line is
// repeated as a tab in the caret's line and other characters become blanks, so the caret stays
// under its column however wide the tabs are. Here the line has 27 characters and the caret stands
// at column 28, just past the end.
TEST(Check, MalformedLineIsShownWithACaretUnderItsColumn) {
  SchedulerDir dir;
  dir.Write("events.shd", "1.5.1980\t10:00\t0:30\tnul\tnul\n1.5.1980 10:00 0:30 nul nul @ok\n");
  RunResult r = Check(dir);
  EXPECT_EQ(r.exitCode, 1);
  // Cuts the report before the second line's part, since that entry is there just to show that the
  // first line's block ends where it should.
  EXPECT_EQ(r.out.substr(0, r.out.find("events.shd:2:")),
            "events.shd:1:28: malformed: the action is missing: the line ends there (an entry needs a semaphore, a "
            "condition and an action after the period; write nul for no semaphore or condition)\n"
            "    1.5.1980\t10:00\t0:30\tnul\tnul\n"
            "            \t     \t    \t   \t   ^\n");
}

// Each of these schedules is accepted by the scheduler but may do something its writer did not
// mean. Many warnings have a counterpart beside them that comes close and must draw none, which
// fixes the limit from both sides: every 5 minutes is warned of and every 6 is not, a month period
// from day 30 is and one from day 28 is not.
TEST(Check, WarnsOfTrapsTheSchedulerReadsWithoutComplaint) {
  struct Case {
    // The whole file, so a case can hold two entries that affect each other. A schedule that draws
    // two warnings is listed twice, once for each, because a case names a single expected line.
    std::string schedule;
    std::vector<std::string> files;  // created first; a trailing '/' makes a directory
    // Some figures can be worked out. Of an exit code the low 8 bits count, so ?300 becomes 300 -
    // 256 = 44. In the last case the fields before the semaphore take 17 characters as written and
    // 22 when written in full with two-digit month, hours and minutes, so 253 characters grow to
    // 258.
    std::string warning;             // the whole report line; empty: no warning at all
    int exitCode = 0;                // warnings alone never fail the check
  } cases[] = {
      {"16.5.96 10:00 0:30 nul nul !old\r\n",
       {},
       "events.shd:1: warning: the year 96 is before 1980 (a two-digit year is taken as it stands): the entry is "
       "1883 years 351 days 23 hours 12 minutes overdue, so it runs at once, before every other due entry"},
      {"31.4.1981 10:00 1.00:00 nul nul @x\r\n",
       {},
       "events.shd:1: warning: month 4 has no day 31 on this calendar (February has 28): the start counts as "
       "1.05.1981 10:00"},
      {"29.2.1984 10:00 1.00:00 nul nul @x\r\n",
       {},
       "events.shd:1: warning: 29 February: the calendar has 365 days every year, so this start counts as 1 March "
       "(1.03.1984 10:00)"},
      {"30.1.1981 10:00 1.0.00:00 nul nul @x\r\n",
       {},
       "events.shd:1: warning: a month period from day 30: the day is not clamped, so 30.02.1981 counts as "
       "2.03.1981 10:00, and the run after it is on 2.04.1981 10:00; from there the entry keeps to day 2"},
      {"28.1.1981 10:00 1.0.00:00 nul nul @x\r\n", {}, ""},
      {"1.5.1980 10:00 0:00 nul nul @once\r\n",
       {},
       "events.shd:1: warning: this one-shot entry's start 1.05.1980 10:00 has passed: it runs at the next start "
       "of the scheduler, and is then commented out"},
      {"3.5.1980 09:12 0:00 nul nul @once\r\n4.5.1980 10:00 0:00 nul nul @later\r\n", {}, ""},
      {"1.6.1980 10:00 1:00 s.sem s.sem @a\r\n1.6.1980 11:00 1:00 s.sem nul @b\r\n",
       {},
       "events.shd:2: warning: the semaphore 's.sem' is also used by line 1, but this entry does not name it as "
       "its condition: it is not held back while another holds it, so on several machines they may run at the "
       "same time, or it waits on the semaphore (\"Can't create semaphore\") and is passed over; name 's.sem' as "
       "the condition too"},
      {"1.6.1980 10:00 1:00 s.sem s.sem @a\r\n1.6.1980 11:00 1:00 s.sem *.sem @b\r\n", {}, ""},
      {"1.6.1980 10:00 1:00 busy.sem nul @a\r\n",
       {"busy.sem"},
       "events.shd:1: warning: the semaphore 'busy.sem' exists now (its action is running somewhere, or it was left "
       "behind): the entry cannot take it, reports \"Can't create semaphore\" and is passed over for the run after "
       "10 tries"},
      {"1.6.1980 10:00 1:00 job.sem job.sem @a\r\n",
       {"job.sem"},
       "events.shd:1: warning: its semaphore and condition 'job.sem' exists now: another scheduler is running "
       "this entry, or the file was left behind; the entry is held back until it is deleted"},
      {"1.6.1980 10:00 1:00 nul maint* @a\r\n",
       {"maintenance"},
       "events.shd:1: warning: a file matching the condition 'maint*' exists now: the entry is held back while it "
       "does"},
      {"1.6.1980 10:00 1:00 nul gate @a\r\n",
       {"gate/"},
       "events.shd:1: warning: the condition 'gate' exists now as a directory or hidden file: the scan does not see "
       "it but the check made after taking the semaphore does, so the entry is chosen and gives up again, and after "
       "10 tries it is passed over for the run"},
      // What the line says against what the scheduler reads from it.
      {"1.6.1980 10:00 1:00 nul nul !echo start >> b.log; sleep 1; echo done >> b.log\r\n",
       {},
       "events.shd:1:49: warning: the ';' ends the command: '; sleep 1; echo done >> b.log' is a comment and does "
       "not run, the shell gets only 'echo start >> b.log'; join commands with && instead, or put them in a "
       "script"},
      {"1.6.1980 10:00 1:00 s.sem s.sem &(sleep 6; echo x)\r\n",
       {},
       "events.shd:1:42: warning: the ';' ends the command: '; echo x)' is a comment and does not run, the shell "
       "gets only '(sleep 6', which leaves a '(' open: a syntax error; join commands with && instead, or put them "
       "in a script"},
      {"1.6.1980 10:00 1:00 nul nul !echo \"a;b\r\n",
       {},
       "events.shd:1:37: warning: the ';' ends the command: ';b' is a comment and does not run, the shell gets "
       "only 'echo \"a', which leaves a quote open: a syntax error; join commands with && instead, or put them in "
       "a script"},
      {"1.6.1980 10:00 1:00 nul nul @prog -x ;weekly\r\n", {}, ""},  // no shell: only a comment
      {"1.6.1980 10:00 1:00 nul nul extra words @x\r\n",
       {},
       "events.shd:1:29: warning: 'extra words' stands between the condition and the action, which begins at its "
       "mode character '@', and is dropped: the line is read with the semaphore 'nul' and the condition 'nul'"},
      {"1.6.1980 10:00 1:00 nul nul job@x\r\n",
       {},
       "events.shd:1:29: warning: 'job' stands between the condition and the action, which begins at its mode "
       "character '@', and is dropped: the line is read with the semaphore 'nul' and the condition 'nul'"},
      {"1.6.1980 10:00 1:00 :00 nul nul @x\r\n",
       {},
       "events.shd:1:21: warning: the semaphore ':00' looks like a piece of the period or the time: a blank ends "
       "the period, and the words after it are read as the semaphore, the condition and the action"},
      {"1.6.1980 10:00 1:00 :00 nul nul @x\r\n",
       {},
       "events.shd:1:29: warning: 'nul' stands between the condition and the action, which begins at its mode "
       "character '@', and is dropped: the line is read with the semaphore ':00' and the condition 'nul'"},
      {"1.6.1980 10:00 0:30 nul 10.00 @x\r\n",
       {},
       "events.shd:1:25: warning: the condition '10.00' looks like a piece of the period or the time: a blank ends "
       "the period, and the words after it are read as the semaphore, the condition and the action"},
      {"1.6.1980 10:00 0:30 job.2 v1.0 @x\r\n", {}, ""},
      {"1.6.1980 10:00 0:30 None nul @x\r\n",
       {},
       "events.shd:1:21: warning: the semaphore 'None' is a file name: only nul (in any case) means no semaphore, "
       "so the entry takes a semaphore file of that name"},
      {"1.6.1980 10:00 0:30 - NULL @x\r\n",
       {},
       "events.shd:1:23: warning: the condition 'NULL' is a file name: only nul (in any case) means no condition, "
       "so the entry is held back whenever a file of that name exists"},
      {"1.6.1980 10:00 0:30 0 nul @x\r\n",
       {},
       "events.shd:1:21: warning: the semaphore '0' is a file name: only nul (in any case) means no semaphore, so "
       "the entry takes a semaphore file of that name"},
      {"1.6.1980 10:00 0:30 NUL Nul @x\r\n", {}, ""},
      {"1.6.1980 10:00 1:00 nul nul ?256\r\n",
       {},
       "events.shd:1:29: warning: ?256: only the low 8 bits of an exit code count, so the run ends with exit code 0, "
       "which the caller cannot tell from a run with nothing due"},
      {"1.6.1980 10:00 1:00 nul nul ?4294967295\r\n",
       {},
       "events.shd:1:29: warning: ?4294967295: only the low 8 bits of an exit code count, so the run ends with exit "
       "code 255, which the caller takes for the scheduler's own failure (a schedule it could not read or write)"},
      {"1.6.1980 10:00 1:00 nul nul ?300\r\n",
       {},
       "events.shd:1:29: warning: ?300: only the low 8 bits of an exit code count, so the run ends with exit code "
       "44"},
      {"1.6.1980 10:00 1:00 nul nul ?0 ;done\r\n",
       {},
       "events.shd:1:29: warning: ?0 ends the run with exit code 0, which the caller cannot tell from a run with "
       "nothing due"},
      {"1.6.1980 10:00 1:00 nul nul ?255\r\n",
       {},
       "events.shd:1:29: warning: ?255 ends the run with exit code 255, which the caller takes for the scheduler's "
       "own failure (a schedule it could not read or write)"},
      {"1.6.1980 10:00 1:00 nul nul ?254\r\n", {}, ""},
      // A '?' entry's semaphore stays for its caller.
      {"1.6.1980 10:00 1:00 q.sem nul ?3\r\n",
       {},
       "events.shd:1: warning: a '?' entry ends the run with its exit code and leaves its semaphore 'q.sem' for the "
       "caller to delete (the shipped loops do not): until it is deleted the entry cannot take it (\"Can't create "
       "semaphore\") and is passed over, in every run; use nul as its semaphore, or delete the file in the caller"},
      {"1.6.1980 10:00 1:00 q.sem q.sem ?3\r\n",
       {},
       "events.shd:1: warning: a '?' entry ends the run with its exit code and leaves its semaphore 'q.sem' for the "
       "caller to delete (the shipped loops do not): until it is deleted the entry is held back; use nul as its "
       "semaphore, or delete the file in the caller"},
      // Hidden names are left out of the scan's listing (POSIX: a leading '.').
      {"1.6.1980 10:00 1:00 nul .flag @a\r\n",
       {},
       kWindowsTarget ? ""
                      : "events.shd:1: warning: the condition '.flag' is a hidden name, which the scan does not see: "
                        "while such a file exists the entry is chosen and gives up at the check made after taking its "
                        "semaphore, and after 10 tries it is passed over, in every run; name a file whose name does "
                        "not begin with '.'"},
      {"1.6.1980 10:00 1:00 .j.sem .j.sem @a\r\n",
       {},
       kWindowsTarget ? ""
                      : "events.shd:1: warning: the condition '.j.sem' is a hidden name, which the scan does not see: "
                        "while such a file exists the entry is chosen and cannot take its semaphore (\"Can't create "
                        "semaphore\"), and after 10 tries it is passed over, in every run; name a file whose name "
                        "does not begin with '.'"},
      {"1.6.1980 10:00 1:00 nul .*.flag @a\r\n", {}, ""},
      // Waited, every few minutes, no semaphore: cron's next scheduler runs it again.
      {"1.6.1980 10:00 0:01 nul nul !a\r\n",
       {},
       "events.shd:1: warning: this entry waits for its action, comes every minute and has no semaphore: started by "
       "cron every minute, a scheduler finds it still due while its action runs (its new start is written when the "
       "action has ended), so an action that takes longer than a minute runs again at once, schedulers pile up and "
       "its runs come back to back; name one file as its semaphore and condition ('job.sem job.sem'), and other "
       "schedulers pass it over in silence while it runs"},
      {"1.6.1980 10:00 0:05 nul nul @a\r\n",
       {},
       "events.shd:1: warning: this entry waits for its action, comes every 5 minutes and has no semaphore: started "
       "by cron every minute, a scheduler finds it still due while its action runs (its new start is written when "
       "the action has ended), so an action that takes longer than a minute runs again at once, schedulers pile up "
       "and its runs come back to back; name one file as its semaphore and condition ('job.sem job.sem'), and other "
       "schedulers pass it over in silence while it runs"},
      {"1.6.1980 10:00 0:06 nul nul !a\r\n", {}, ""},
      {"1.6.1980 10:00 0:01 j.sem j.sem !a\r\n", {}, ""},
      {"1.6.1980 10:00 0:01 nul nul &a\r\n", {}, ""},
      // A quoted program name is the scheduler's own; quotes in the words
      // group nothing on POSIX, and on Windows only the blanks they hold are
      // joined.
      {"1.6.1980 10:00 1:00 nul nul @\"/data with space/x\" -v\r\n", {}, ""},
      {"1.6.1980 10:00 1:00 nul nul @x \"/data with space/x\" -v\r\n",
       {},
       kWindowsTarget ? ""
                      : "events.shd:1:32: warning: quotes do not group words here: no shell reads them, so the program "
                        "gets 5 words, quotes and all: 'x' '\"/data' 'with' 'space/x\"' '-v' (use '!' or '&' to go "
                        "through the shell)"},
      {"1.6.1980 10:00 1:00 nul nul @\"x\" \"a  b\"\r\n",
       {},
       kWindowsTarget
           ? "events.shd:1:29: warning: the scheduler parts the command at blanks and joins its words with single "
             "blanks, also inside quotes: the command line is 'x \"a b\"', so the program gets 2 words: 'x' 'a b'"
           : "events.shd:1:34: warning: quotes do not group words here: no shell reads them, so the program gets 3 "
             "words, quotes and all: 'x' '\"a' 'b\"' (use '!' or '&' to go through the shell)"},
      {"1.6.1980 10:00 1:00 nul nul ^x ;it's fine\r\n", {}, ""},
      {"; " + std::string(300, 'c') + "1.1.2020 10:00 00:00 nul nul !echo TAIL-RAN\r\n", {}, ""},  // one comment
      // 253 characters, read whole; written with its fields in full, 258.
      {"1.6.1980 1:0 0:1 " + std::string(79, 's') + " " + std::string(79, 'c') + " !" + std::string(75, 'a') + "\r\n",
       {},
       "events.shd:1: warning: once it has run, this entry would be written back as a line longer than the 253 "
       "characters the scheduler reads as one line (its fields are written in full, parted by tabs): so it never "
       "runs; each run reports it (\"ERROR in events.shd, line would be too long once written back:\") and passes "
       "it over. Shorten its action, semaphore or condition"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schedule);
    SchedulerDir dir;
    dir.Write("events.shd", c.schedule);
    // The files have to exist before the checker runs, as it looks for the names in the semaphore
    // and condition fields at that moment.
    for (const std::string& f : c.files) {
      // The final '/' is just this table's mark for a directory and is cut off to get the name.
      if (f.back() == '/') dir.MakeDirectory(f.substr(0, f.size() - 1));
      else dir.Write(f, "");
    }
    RunResult r = Check(dir);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.warning.empty()) {
      // A warning is written with or without a column, "events.shd:1: warning:" or
      // "events.shd:1:29: warning:". The text looked for is common to both.
      EXPECT_EQ(r.out.find(": warning:"), std::string::npos) << r.out;
    } else {
      // One matching line is enough, so a schedule may draw other warnings besides the one its
      // case names.
      EXPECT_TRUE(HasLine(r.out, c.warning)) << r.out;
    }
  }
}

// The scheduler must write the schedule and make files beside it, or every
// run ends with 255: the checker tells the user who runs it.
TEST(Check, WarnsOfAScheduleTheSchedulerCannotWrite) {
  // A command put in front of the checker so that it runs without the power to override permission
  // bits. Root has that power and could write even a file with mode 0444, so without the launcher
  // there would be nothing to warn of.
  std::vector<std::string> launcher;
  std::string why;
  // The platform is tested first, so on Windows the helper is not called and the reason stays
  // empty. Elsewhere the test is skipped when no launcher can be had, and the reason is told.
  if (kWindowsTarget || !WithoutFileOverride(&launcher, &why)) GTEST_SKIP() << "needs the permission bits: " << why;
  struct Case {
    const char* what;
    // The two modes are varied apart from each other, because the scheduler needs both: it writes
    // the schedule itself, and it makes events.lck and events.tmp beside it.
    unsigned fileMode, dirMode;
    std::string warning;
  } cases[] = {
      {"read-only schedule", 0444, 0755,
       "events.shd:1: warning: the scheduler cannot write this schedule, which is read-only for you: every run ends "
       "with exit code 255 and runs nothing (\"Can't open events.shd !\"); make it writable for the user who runs "
       "the scheduler"},
      {"read-only directory", 0644, 0555,
       "events.shd:1: warning: the scheduler cannot make files in '.', which is read-only for you: every run ends "
       "with exit code 255 and runs nothing (\"Can't open events.lck !\"), as it makes events.lck and events.tmp "
       "there; make the directory writable for the user who runs the scheduler"},
      {"both writable", 0644, 0755, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerDir dir;
    dir.Write("events.shd", "1.6.1980 10:00 1:00 nul nul @a\r\n", c.fileMode);
    RunOptions o;
    o.cwd = dir.path();
    // With --problems the output is the warning alone, or nothing, so it can be compared as a
    // whole below and a second warning would be noticed.
    o.args = {"--problems", "events.shd"};
    o.launcher = launcher;
    dir.RunCheck({}); // copies the checker in while the directory can still be written
    // Done last, after the schedule and the checker are in place, since neither could be put into
    // a directory with mode 0555.
    chmod(dir.path().c_str(), c.dirMode);
    RunResult r = dir.RunCheck(o);
    // Makes the directory writable again before the checks, so that its files can be removed
    // afterwards.
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.warning.empty() ? "" : c.warning + "\n");
  }
}

// On the scheduler's calendar the wall clock's 29 February is 1 March: the
// runs of that calendar day come on 29 February, and 1 March has none.
TEST(Check, TellsOfTheLeapDayAsItNears) {
  const std::string schedule =
      "1.1.1983 00:00 1:00 nul nul @hourly\r\n"
      "1.1.1983 09:30 1.00:00 nul nul @daily\r\n"
      "3.1.1983 10:00 7.00:00 j.sem j.sem @weekly\r\n"  // weekly on the calendar: 28 February, 6 March 1984
      "1.3.1984 08:00 0:00 nul nul @once\r\n";
  const std::string warning =
      "events.shd:1: warning: 29 February 1984 is 1 March on the scheduler's 365-day calendar, so that calendar day "
      "comes on two days of the wall clock: the runs of 1 March of lines 1, 2, 4 come on 29 February, and on 1 March "
      "those entries do not run; no entry can name the wall clock's 1 March, so start what must not come a day "
      "early from 2.03.1984 (sched-check --next marks such runs)";
  // The clock is moved around the leap day to find both ends of the time in which the warning is
  // given: it begins within a year before the day and ends when the day's runs are over.
  struct Case {
    const char* clock;
    bool warned;
  } cases[] = {
      {"1983-03-02 10:00:00", true},   // within a year
      {"1983-02-28 10:00:00", false},  // more than a year ahead
      {"1984-02-29 10:00:00", true},   // the day itself, its runs still to come
      {"1984-03-01 10:00:00", false},  // the wall clock's 1 March: the day's runs are done
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    SchedulerDir dir;
    dir.Write("events.shd", schedule);
    RunOptions o;
    o.cwd = dir.path();
    o.clock = c.clock;
    o.args = {"--problems", "events.shd"};
    RunResult r = dir.RunCheck(o);
    // Compares two truth values, so a warning that comes too early or stays too long fails just
    // like one that is missing.
    EXPECT_EQ(HasLine(r.out, warning), c.warned) << r.out;
  }
  SchedulerDir dir;
  dir.Write("events.shd", schedule);
  RunOptions o;
  o.cwd = dir.path();
  // The evening before the leap day. The three repeating entries started in 1983 and are overdue,
  // so the first run listed for each is at once, and the runs on the leap day come after that.
  o.clock = "1984-02-28 22:30:00";
  o.args = {"--next", "3", "events.shd"};
  RunResult r = dir.RunCheck(o);
  // With three runs for each entry, the hourly one comes at once, at 23:00 and at 00:00, so its
  // third is the first run of the leap day. The daily one comes at once and then at 09:30 on two
  // days, of which the first is marked and the second is not.
  for (const char* line : {"    1.03.1984 00:00 (on 29 February by the wall clock)  line 1  @hourly",
                           "    1.03.1984 08:00 (on 29 February by the wall clock)  line 4  @once  (once)",
                           "    1.03.1984 09:30 (on 29 February by the wall clock)  line 2  @daily",
                           "    2.03.1984 09:30  line 2  @daily", "    6.03.1984 10:00  line 3  @weekly"})
    EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  o.args = {"--next", "3", "--json", "events.shd"};
  std::vector<std::string> runs = Records(dir.RunCheck(o).out, "run");
  // Three runs fall on 29 February: the hourly one at 00:00, the one-shot at 08:00 and the daily
  // one at 09:30. Runs on 2 March and later must not carry the mark.
  int marked = 0;
  for (const std::string& run : runs) marked += run.find("\"onFebruary29\":true") != std::string::npos;
  EXPECT_EQ(marked, 3);
}

// --problems is the full report's problems and nothing else: every malformed
// line and every warning, the same, in the same order.
TEST(Check, ProblemsAgreeWithTheFullReport) {
  // Each line has a trouble of its own, except the comment, the last entry and the entry that
  // shares s.sem but names it as its condition too. The expected output is not written out: it is
  // filtered from the full report, so a new wording needs no change here.
  const std::string schedule =
      "; a comment\r\n"
      "1.6.1980 10:00 1:00 nul nul\r\n"                      // malformed: no action
      "1.6.1980 10:00 1:00 %SCHED_LONG%.sem nul !a\r\n"      // malformed once expanded
      "1.6.1980 10:00 1:00 none nul !a; b\r\n"               // nul meant, ';'
      "1.6.1980 10:00 1:00 q.sem nul ?3\r\n"                 // a '?' entry's semaphore
      "1.6.1980 10:00 1:00 nul .flag @a\r\n"                 // hidden condition
      "1.6.1980 10:00 0:01 nul nul !a\r\n"                   // piles up
      "1.6.1980 10:00 1:00 s.sem nul @a\r\n"                 // shared semaphore, and
      "1.6.1980 11:00 1:00 s.sem s.sem @b\r\n"
      "29.2.1984 10:00 1.00:00 nul nul @x\r\n"               // 29 February
      "1.6.1980 10:00 1:00 busy.sem busy.sem @c\r\n"         // exists now
      "1.6.1980 10:00 1:00 nul nul @fine\r\n";
  SchedulerDir dir;
  dir.Write("events.shd", schedule);
  dir.Write("busy.sem", "");
  // Runs the checker on the same directory and environment each time, so that two reports can
  // differ through their options alone. The arguments are taken by value because the file name is
  // added to them.
  auto run = [&](std::vector<std::string> args) {
    RunOptions o;
    o.cwd = dir.path();
    o.env["SCHED_LONG"] = std::string(90, 'x');
    args.push_back("events.shd");
    o.args = args;
    return dir.RunCheck(o);
  };
  // Both reports come from the same unchanged files, so they can be compared byte for byte.
  RunResult full = run({"--json"}), problems = run({"--json", "--problems"});
  std::string expected;
  int warnings = 0;
  for (const std::string& l : Lines(full.out)) {
    bool warning = Field(l, "type") == "warning";
    warnings += warning;
    // Keeps the records in the order of the full report, so a different order in the short one
    // fails as well.
    if (warning || Field(l, "kind") == "malformed") expected += l + "\n";
  }
  // Without a lower bound two empty reports would agree. The eight come from the name none, the
  // ';' in a command, the '?' entry's semaphore, the hidden condition, the entry that piles up,
  // the shared semaphore, 29 February and the semaphore that exists.
  EXPECT_GE(warnings, kWindowsTarget ? 7 : 8);  // no hidden names there
  EXPECT_EQ(problems.out, expected);
  // Leaving out the good lines must not change the status: the two malformed lines give 1 in both
  // reports.
  EXPECT_EQ(problems.exitCode, 1);
  EXPECT_EQ(full.exitCode, 1);
  // The text says the same.
  std::string textExpected;
  std::vector<std::string> text = Lines(run({}).out);
  for (size_t i = 0; i < text.size(); ++i) {
    bool malformed = text[i].find(": malformed: ") != std::string::npos;
    // Skips the fields of entries, comments, blanks and the summary, which --problems does not
    // print.
    if (!malformed && text[i].find(": warning: ") == std::string::npos) continue;
    textExpected += text[i] + "\n";
    // A malformed line is followed by two more, its text and the caret, which --problems prints
    // too. A warning stands alone, so nothing is added for it.
    for (size_t k = 1; malformed && k <= 2; ++k) textExpected += text[i + k] + "\n";  // the line and its caret
  }
  EXPECT_EQ(run({"--problems"}).out, textExpected);
}

// Entries share a semaphore when their names mean one file, however each is
// spelled: relative or absolute, with "." and, on Windows, in another case.
TEST(Check, ASharedSemaphoreIsOneFileHoweverSpelled) {
  // Each entry names the same file in its own way and must be warned of the others, with the name
  // as it was written and the file that it means.
  SchedulerDir dir;
  const std::string home = dir.Home();
  const std::string sep = kWindowsTarget ? "\\" : "/";
  std::vector<std::string> names = {"job.sem", "." + sep + "job.sem", home + sep + "job.sem"};
  // File names on Windows differ in no more than case here and still mean one file; elsewhere
  // job.sem and JOB.SEM would be two.
  if (kWindowsTarget) names.push_back("JOB.SEM");
  std::string schedule;
  // The index also sets the hour, 10:00, 11:00 and so on, and entry i stands on line i + 1.
  for (size_t i = 0; i < names.size(); ++i)
    schedule += "1.6.1980 1" + std::to_string(i) + ":00 1:00 " + names[i] + " nul @a\r\n";
  // A semaphore that no other entry uses, on the last line, to show that sharing is judged by the
  // file and not by the mere presence of a semaphore.
  schedule += "1.6.1980 10:00 1:00 other.sem nul @a\r\n";
  dir.Write("events.shd", schedule);
  RunResult r = Check(dir);
  // The report names the file as it is compared: in capitals on Windows, where case does not
  // count, and as it stands elsewhere.
  std::string file = kWindowsTarget ? home + "\\JOB.SEM" : home + "/job.sem";
  for (char& c : file)
    if (kWindowsTarget && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<std::string> others;
    for (size_t j = 0; j < names.size(); ++j)
      if (j != i) others.push_back(std::to_string(j + 1));
    std::string list = others[0];
    for (size_t k = 1; k < others.size(); ++k) list += ", " + others[k];
    EXPECT_TRUE(HasLine(r.out, "events.shd:" + std::to_string(i + 1) + ": warning: the semaphore '" + names[i] +
                                   "' (the file " + file + ") is also used by lines " + list +
                                   ", but this entry does not name it as its condition: it is not held back while "
                                   "another holds it, so on several machines they may run at the same time, or it "
                                   "waits on the semaphore (\"Can't create semaphore\") and is passed over; name '" +
                                   names[i] + "' as the condition too"))
        << r.out;
  }
  // The entry with other.sem is the line after those with the shared name, so its number is one
  // more than their count.
  EXPECT_EQ(r.out.find("events.shd:" + std::to_string(names.size() + 1) + ": warning"), std::string::npos) << r.out;
}

// Only what needs looking at, for an editor hook or a CI log: nothing for
// good lines, comments and blanks, and no summary; the exit status as ever.
TEST(Check, ProblemsListsOnlyMalformedLinesAndWarnings) {
  const std::string good = "; comment\r\n\r\n# another\r\n1.6.1980 10:00 1:00 nul nul @a\r\n";
  const std::string mixed = good +
                            "1.6.1980 10:00 1:00 nul nul\r\n"
                            "1.6.1980 10:00 1:00 none nul !a; b\r\n";
  struct Case {
    std::string schedule;
    std::vector<std::string> args;
    int exitCode;
    // The exact output: a heading or a summary printed by mistake fails the case, also where
    // nothing at all is expected.
    std::string out;
  } cases[] = {
      {good, {"--problems"}, 0, ""},
      {good, {"--problems", "--json"}, 0, ""},
      {mixed,
       {"--problems"},
       1,
       "events.shd:5:28: malformed: the action is missing: the line ends there (an entry needs a semaphore, a "
       "condition and an action after the period; write nul for no semaphore or condition)\n"
       "    1.6.1980 10:00 1:00 nul nul\n"
       "                               ^\n"
       "events.shd:6:21: warning: the semaphore 'none' is a file name: only nul (in any case) means no semaphore, "
       "so the entry takes a semaphore file of that name\n"
       "events.shd:6:32: warning: the ';' ends the command: '; b' is a comment and does not run, the shell gets "
       "only 'a'; join commands with && instead, or put them in a script\n"},
      {mixed,
       {"--json", "--problems"},
       1,
       "{\"type\":\"line\",\"line\":5,\"column\":1,\"kind\":\"malformed\",\"text\":\"1.6.1980 10:00 1:00 nul nul\","
       "\"result\":1,\"resultName\":\"fields-missing\",\"reasonColumn\":28,\"reason\":\"the action is missing: the "
       "line ends there (an entry needs a semaphore, a condition and an action after the period; write nul for no "
       "semaphore or condition)\"}\n"
       "{\"type\":\"warning\",\"line\":6,\"column\":21,\"code\":\"nul-meant\",\"message\":\"the semaphore 'none' is "
       "a file name: only nul (in any case) means no semaphore, so the entry takes a semaphore file of that "
       "name\"}\n"
       "{\"type\":\"warning\",\"line\":6,\"column\":32,\"code\":\"comment-in-command\",\"message\":\"the ';' ends "
       "the command: '; b' is a comment and does not run, the shell gets only 'a'; join commands with && instead, "
       "or put them in a script\"}\n"},
  };
  for (const Case& c : cases) {
    // The last argument tells the text cases from some of the JSON ones, since the schedule itself
    // is too long to serve as a label.
    SCOPED_TRACE(c.args.back());
    SchedulerDir dir;
    dir.Write("events.shd", c.schedule);
    RunResult r = Check(dir, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    // Problems found in the schedule belong to the normal output; the error stream is kept for
    // errors of the call itself.
    EXPECT_EQ(r.err, "");
  }
}

// The status tells three outcomes apart: 0 for a schedule with no malformed line, 1 for one that
// has any, and 2 when the checker could not do its work because of its arguments or the file. In
// the last case there is one line of error and no report.
TEST(Check, ExitStatusAndOneMessagePerError) {
  struct Case {
    // These are passed as they stand, without the file name Check would add, because several cases
    // are about a missing, doubled or unreadable file. The date 29 February 1981 is refused in
    // both ways of writing it, as 1981 has no such day.
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // exact; for 0 and 1 nothing
  } cases[] = {
      {{"good.shd"}, 0, ""},
      {{"bad.shd"}, 1, ""},
      {{"--json", "bad.shd"}, 1, ""},
      {{"--bogus"}, 2, "sched-check: unknown option '--bogus' (try --help)\n"},
      {{"--next"}, 2, "sched-check: --next needs a value (try --help)\n"},
      {{"--next", "0", "good.shd"}, 2, "sched-check: --next wants a number of runs from 1 to 10000, not '0'\n"},
      {{"--next=x", "good.shd"}, 2, "sched-check: --next wants a number of runs from 1 to 10000, not 'x'\n"},
      {{"--at", "1981-02-29 10:00", "good.shd"},
       2,
       "sched-check: --at wants a time as \"YYYY-MM-DD HH:MM\" or \"D.M.YYYY HH:MM\" (a real date, 24-hour "
       "clock) or now, not '1981-02-29 10:00'\n"},
      {{"--at", "29.2.1981 10:00", "good.shd"},
       2,
       "sched-check: --at wants a time as \"YYYY-MM-DD HH:MM\" or \"D.M.YYYY HH:MM\" (a real date, 24-hour "
       "clock) or now, not '29.2.1981 10:00'\n"},
      {{"--problems", "--at", "now", "good.shd"},
       2,
       "sched-check: --problems lists the problems of every line; it does not go with --at\n"},
      {{"good.shd", "bad.shd"}, 2, "sched-check: one schedule file at most, not both 'good.shd' and 'bad.shd'\n"},
      {{"missing.shd"}, 2, "sched-check: can't read missing.shd: No such file or directory\n"},
      {{"adir"}, 2, "sched-check: can't read adir: Is a directory\n"},
  };
  // One directory serves for all the cases, since the checker changes nothing in it. No
  // missing.shd is made, and adir is a directory where a file is wanted.
  SchedulerDir dir;
  dir.Write("good.shd", "; fine\r\n1.6.1980 10:00 1:00 nul nul @a\r\n\r\n");
  dir.Write("bad.shd", "1.6.1980 10:00 1:00 nul nul @a\r\nnot an entry\r\n");
  dir.MakeDirectory("adir");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    RunOptions o;
    o.cwd = dir.path();
    o.args = c.args;
    RunResult r = dir.RunCheck(o);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.err, c.err);
    // With status 2 the normal output must stay empty, so that a script reading it does not take
    // half a report for a whole one.
    if (c.exitCode == 2) {
      EXPECT_EQ(r.out, "");
    }
  }
  RunOptions o;
  // Asking for help needs no schedule: neither a file nor a directory to work in is given, and the
  // status is 0.
  o.args = {"--help"};
  RunResult help = dir.RunCheck(o);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: sched-check [--json] [--next N]", 0), 0u) << help.out;
  if (kWindowsTarget) {
    // Windows's own way to ask, alone; with a file it is a file name.
    o.args = {"/?"};
    RunResult windowsHelp = dir.RunCheck(o);
    EXPECT_EQ(windowsHelp.exitCode, 0);
    EXPECT_EQ(windowsHelp.out, help.out);
    o.args = {"/?", "good.shd"};
    // With a second name beside it, '/?' is taken as a schedule, so the complaint is about two
    // files and not about an option.
    EXPECT_EQ(dir.RunCheck(o).err, "sched-check: one schedule file at most, not both '/?' and 'good.shd'\n");
  }
  o.args = {"--version"};
  RunResult version = dir.RunCheck(o);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("sched-check ", 0), 0u);
  // One line and no more, so that a script can take the version from it without searching.
  EXPECT_EQ(Lines(version.out).size(), 1u);
}

// The checker finds its default schedule next to its own program file and not in the directory it
// is called from. The condition's file is looked up beside the schedule too, or the warning about
// 'maint' would not appear.
TEST(Check, ReadsEventsShdBesideItselfAndLooksUpFilesThere) {
  SchedulerDir dir;
  dir.Write("events.shd", "1.6.1980 10:00 1:00 nul maint @a\r\n");
  dir.Write("maint", "");
  RunResult r = dir.RunCheck();  // from another directory, with no argument
  EXPECT_EQ(r.exitCode, 0);
  // The schedule was not named in the call, so the report gives its full path, in the form the
  // target platform writes it.
  std::string name = TargetPath(dir.path() + "/events.shd");
  EXPECT_EQ(r.out.rfind(name + ":1: entry\n", 0), 0u) << r.out;
  EXPECT_TRUE(HasLine(r.out, name + ":1: warning: a file matching the condition 'maint' exists now: the entry is "
                                    "held back while it does"))
      << r.out;
}

// Where an entry's semaphore exists, who holds it, as a run would judge it.
TEST(Check, ShowsWhoHoldsAnExistingSemaphore) {
  SKIP_ON_WINDOWS("its records name processes of this Linux machine by their Linux ids, which programs under wine do not see");
  // The buffer begins as a valid text, so it can be turned into a string even if the call fails
  // and leaves it untouched.
  char hostName[256] = "?";
  gethostname(hostName, sizeof hostName);
  const std::string host = hostName;
  // Part of the record, because a process number means something just for the boot in which it was
  // given.
  std::string boot = ReadFile("/proc/sys/kernel/random/boot_id");
  // The kernel's file ends in a line feed, and the record adds its own; with both there would be
  // an empty line in the record.
  if (!boot.empty() && boot.back() == '\n') boot.pop_back();
  // Builds a semaphore's content as the scheduler writes it. The first line is passed with its
  // line feed, as it is what tells an ordinary semaphore from one left for a caller.
  auto record = [&](const std::string& first, const std::string& h, long pid, const std::string& start) {
    return first + "host " + h + "\nboot " + boot + "\npid " + std::to_string(pid) + "\nstart " + start + "\nend\n";
  };
  struct Case {
    std::string content;
    std::string shown;
    // The word the JSON report gives for the holder; it also serves as the case's label.
    const char* state;
  };
  // The same process number appears in three cases with three results, so the host and the first
  // line have to be judged before the question whether the process exists. Process 1 runs on every
  // Linux system and stands for a living holder.
  const Case cases[] = {
      {record("sched semaphore\n", host, 4194303, "1"),
       host + " process 4194303 (gone: the run that next chooses the entry breaks the semaphore and runs it)", "gone"},
      {record("sched semaphore\n", "elsewhere", 4194303, "1"),
       "elsewhere process 4194303 (unknown: a process of another machine, never broken here)", "unknown"},
      {record("sched semaphore for the caller\n", host, 4194303, "1"),
       host + " process 4194303, left for the caller of a '?' entry: it is never broken", "caller"},
      {"", "unknown: 'job.sem' exists but names no holder (made by hand or by another program): it is never broken",
       "none"},
      {record("sched semaphore\n", host, 1, "0"), host + " process 1 (alive: the entry waits until it ends)", "alive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    SchedulerDir dir;
    dir.Write("events.shd", "1.6.1980 10:00 1:00 job.sem job.sem @a\r\n");
    dir.Write("job.sem", c.content);
    RunResult r = Check(dir);
    // The text after the label is the whole judgement: who holds the semaphore and what the next
    // run will do about it.
    EXPECT_TRUE(HasLine(r.out, "    holder     " + c.shown)) << r.out;
    // Only a semaphore a run breaks is not said to hold the entry back.
    const char* gone = "events.shd:1: warning: the semaphore 'job.sem' exists now, left by a process of this machine "
                       "that has ended: the run here that next chooses the entry breaks it (\"Breaking stale "
                       "semaphore\") and runs the entry";
    // Compares both ways: the warning of a stale semaphore must appear for the ended process and
    // for none of the other four.
    EXPECT_EQ(HasLine(r.out, gone), std::string(c.state) == "gone") << r.out;
    std::vector<std::string> json = Records(Check(dir, {"--json"}).out, "line");
    // There is one entry in the file, and the checks below read the first record, so the test
    // stops here if the count is wrong.
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(Field(json[0], "holder"), c.state);
    // Takes the expected number out of the case's own content: what stands between "pid " and the
    // line feed before "start", for example 4194303. An empty file names no process, which JSON
    // gives as null.
    EXPECT_EQ(Field(json[0], "holderPid"), c.content.empty() ? "null" : c.content.substr(c.content.find("pid ") + 4,
                                                                                        c.content.find("\nstart") -
                                                                                            c.content.find("pid ") - 4));
  }
}

// Three lines give five records in the order of the file: a comment, an entry, that entry's
// warning, a malformed line and the summary. The action has quotes in it to show that they are
// escaped in each field that repeats it.
TEST(Check, JsonLinesSayWhatTheTextSays) {
  SchedulerDir dir;
  dir.Write("events.shd",
            "; c\r\n"
            "16.5.96 10:00 0:30 nul nul !echo \"old\"\r\n"
            "1.5.x 10:00 0:30 nul nul @bad\n");
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"--json", "events.shd"};
  // The argv in the expected record begins with the platform's default shell, so a COMSPEC from
  // outside must not take its place.
  o.unset = {"COMSPEC"};
  RunResult r = dir.RunCheck(o);
  EXPECT_EQ(r.exitCode, 1);
  std::vector<std::string> lines = Lines(r.out);
  // The checks below index into the records, so a wrong count ends the test here and shows the
  // whole output.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "{\"type\":\"line\",\"line\":1,\"column\":1,\"kind\":\"comment\",\"text\":\"; c\"}");
  // The overdue time is in minutes, on a calendar of 365 days: 1883 years, 351 days, 23 hours and
  // 12 minutes are 989704800 + 505440 + 1392 = 990211632. The next start keeps to the half hours
  // counted from 10:00, so after 09:12 it is 09:30.
  EXPECT_EQ(lines[1],
            "{\"type\":\"line\",\"line\":2,\"column\":1,\"kind\":\"entry\",\"text\":\"16.5.96 10:00 0:30 nul nul "
            "!echo \\\"old\\\"\",\"start\":\"0096-05-16T10:00\",\"startCountsAs\":\"0096-05-16T10:00\",\"period\":"
            "\"00:30\",\"periodMonths\":0,\"periodMinutes\":30,\"semaphore\":\"nul\",\"semaphoreExpanded\":\"nul\","
            "\"holder\":null,\"condition\":\"nul\",\"conditionExpanded\":\"nul\",\"mode\":\"!\",\"modeWords\":\"command "
            "through the shell, waited for; an exit code other than 0 is told\",\"exitCode\":null,\"action\":\"!echo \\\"old\\\"\",\"textEncoding\":null,\"argv\":[" +
                std::string(kWindowsTarget ? "\"cmd.exe\",\"/c\"," : "\"/bin/sh\",\"-c\",") +
            "\"echo \\\"old\\\"\"],\"refused\":null,\"found\":null,\"commandLine\":null,\"split\":null,\"nextRun\":\"1980-05-03T09:12\",\"due\":true,"
            "\"overdue\":990211632,\"then\":\"1980-05-03T09:30\"}");
  // Of the warning just the type, code and line are checked; its wording is compared in full in
  // the test of warnings above.
  EXPECT_EQ(Field(lines[2], "type"), "warning");
  EXPECT_EQ(Field(lines[2], "code"), "year-before-1980");
  EXPECT_EQ(Field(lines[2], "line"), "2");
  // The position of the fault is in reasonColumn, here 5 for the 'x', while column tells where the
  // line itself begins.
  EXPECT_EQ(lines[3],
            "{\"type\":\"line\",\"line\":3,\"column\":1,\"kind\":\"malformed\",\"text\":\"1.5.x 10:00 0:30 nul nul "
            "@bad\",\"result\":1,\"resultName\":\"fields-missing\",\"reasonColumn\":5,\"reason\":\"the year could not be read: found 'x' where a number "
            "should be\"}");
  // The counts cover each line once, 1 entry, 1 comment and 1 malformed line making 3. The warning
  // is counted apart, as it belongs to a line already counted.
  EXPECT_EQ(lines[4],
            "{\"type\":\"summary\",\"file\":\"events.shd\",\"lines\":3,\"entries\":1,\"comments\":1,\"malformed\":1,"
            "\"warnings\":1,\"now\":\"1980-05-03T09:12\"}");
}

// --next lists the runs in the order the scheduler, started every minute,
// then carries them out: checked by starting it at each of those minutes.
TEST(Check, NextRunsComeInTheOrderTheSchedulerRunsThem) {
  // The entries cover the order in full: longest overdue first, so the one-shot from 08:00 comes
  // before the hourly one from 09:00, then by time, and at the same minute by line, as at 11:00
  // and 12:00.
  SchedulerDir dir;
  dir.Write("events.shd",
            "3.5.1980 09:00 1:00 nul nul @hourly\r\n"
            "3.5.1980 08:00 0:00 nul nul @once\r\n"
            "3.5.1980 10:30 0:45 nul nul @later\r\n"
            "3.5.1980 11:00 1:00 nul nul @tie\r\n");
  // Three runs for each of three repeating entries and one for the one-shot make the ten lines
  // expected. An overdue run is listed at the present minute, with its delay behind it, and the
  // next one goes back to the entry's own times.
  RunResult r = Check(dir, {"--next", "3"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "events.shd: the next 3 runs of every entry from 3.05.1980 09:12, in the order the scheduler runs them:\n"
            "    3.05.1980 09:12  line 2  @once  (due now, 1 hour 12 minutes overdue)  (once)\n"
            "    3.05.1980 09:12  line 1  @hourly  (due now, 12 minutes overdue)\n"
            "    3.05.1980 10:00  line 1  @hourly\n"
            "    3.05.1980 10:30  line 3  @later\n"
            "    3.05.1980 11:00  line 1  @hourly\n"
            "    3.05.1980 11:00  line 4  @tie\n"
            "    3.05.1980 11:15  line 3  @later\n"
            "    3.05.1980 12:00  line 3  @later\n"
            "    3.05.1980 12:00  line 4  @tie\n"
            "    3.05.1980 13:00  line 4  @tie\n"
            "events.shd: 4 lines: 4 entries, 0 comments or blank lines, 0 malformed; times as at 3.05.1980 09:12\n");
  // Up to 11:15, before any entry's third run is left out of the list.
  std::vector<std::string> expected = {"@once", "@hourly", "@hourly", "@later", "@hourly", "@tie", "@later"};
  std::vector<std::string> ran;
  // One start for each minute in which something is due, and one at 09:40 when nothing is, which
  // must add no run. The schedule is carried over from start to start, as each run writes the new
  // times into it.
  for (const char* minute : {"09:12", "09:40", "10:00", "10:30", "11:00", "11:15"}) {
    RunOptions o;
    // The clock is frozen per run, so the scheduler sees the given minute however long the test
    // takes.
    o.clock = std::string("1980-05-03 ") + minute + ":30";
    RunResult s = dir.Run(o);
    EXPECT_EQ(s.exitCode, 0);
    // Event lines are stamped; "Can't execute" for the missing programs is not.
    for (std::string l : Lines(s.out)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      // EventsRun expects the default clock, so here the event is found by the two blanks between
      // stamp and action. None of the actions or messages in this test has two blanks of its own.
      size_t gap = l.find("  ");
      if (gap != std::string::npos) ran.push_back(l.substr(gap + 2));
    }
  }
  EXPECT_EQ(ran, expected);
}

// The dry run and the real scheduler, on the same directory at the same
// frozen minute: the same entries in the same order, the same schedule
// afterwards, the same exit code; and the dry run changes nothing.
TEST(Check, DryRunAgreesWithTheRealRun) {
  // The actions leave a word in ran.txt, so the order of the real run can be read from the file.
  // Some lines must leave none: the malformed one, the one held back by hold.*, and the one that
  // is due a minute later. The weekly entry runs but writes nothing, so it shows in the list of
  // events alone.
  const std::string common =
      "; mixed line ends, comments, a malformed line\r\n"
      "16.5.96 10:00 0:30 nul nul !echo year96 >> ran.txt\r\n"
      "3.5.1980 09:00 1:00 job.sem job.sem !echo job >> ran.txt\r\n"
      "31.1.1980 10:00 1.0.00:00 nul nul !echo month >> ran.txt\n"
      "1.5.1980 10:00 0:00 nul nul !echo once >> ran.txt\r\n"
      "1.5.x 10:00 0:30 nul nul !echo never >> ran.txt\r\n"
      "3.5.1980 09:00 1:00 nul hold.* !echo held >> ran.txt\r\n"
      "3.5.1980 09:12 0:07 nul %SEMDIR%/%%x !echo due-now >> ran.txt\r\n"
      "3.5.1980 09:13 1:00 nul nul !echo not-yet >> ran.txt\r\n"
      "29.2.1980 07:00 7.00:00 nul nul @/bin/sh -c true\r\n";
  struct Case {
    std::string schedule;
    int exitCode;
    std::vector<std::string> ran;  // ran.txt, line by line
  } cases[] = {
      {common + "3.5.1980 08:00 1:00 nul nul ?3\r\n", 3, {"year96", "month", "once"}},
      {common, 0, {"year96", "month", "once", "job", "due-now"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    SchedulerDir dir;
    dir.Write("events.shd", c.schedule);
    // Matches the condition hold.* and so holds back one entry, which is otherwise as long overdue
    // as the "job" entry.
    dir.Write("hold.flag", "");
    RunOptions o;
    o.cwd = dir.path();
    // Used in a condition, so that the dry run and the real one both have to expand variables
    // before they look for a file.
    o.env["SEMDIR"] = ".";
    // The dry run is set to the very minute at which the real scheduler's clock stands; at another
    // time other entries would be due.
    o.args = {"--at", "1980-05-03 09:12", "--json", "events.shd"};
    dir.RunCheck(o);  // copies the checker in, so the snapshot has it
    std::map<std::string, std::string> before = Snapshot(dir);
    RunResult check = dir.RunCheck(o);
    EXPECT_EQ(check.exitCode, 1);  // the malformed line
    // No file may be created, changed or removed, which includes semaphores and the schedule
    // itself.
    EXPECT_EQ(Snapshot(dir), before);

    std::vector<std::string> planned;
    // A cycle can also tell of an entry that is held back or cannot start; the records of the kind
    // "run" are those that stand for an action.
    for (const std::string& rec : Records(check.out, "cycle"))
      if (Field(rec, "event") == "run") planned.push_back(Field(rec, "action"));
    std::vector<std::string> ends = Records(check.out, "end");
    // A dry run ends once, with a single exit code. The test stops here if the record is missing,
    // as it is read below.
    ASSERT_EQ(ends.size(), 1u) << check.out;
    std::vector<std::string> after = Records(check.out, "schedule");
    ASSERT_EQ(after.size(), 1u);

    // The options belong to the checker. The directory and the environment stay, so that the real
    // run starts from the same state the dry run saw.
    o.args = {};
    RunResult real = dir.Run(o);
    EXPECT_EQ(real.exitCode, c.exitCode);
    // This is the exit code foretold for the scheduler. It is not the checker's own status, which
    // is 1 here because of the malformed line.
    EXPECT_EQ(Field(ends[0], "exitCode"), std::to_string(c.exitCode));
    EXPECT_EQ(EventsRun(real.out), planned) << real.out;
    // The foretold schedule must match the written one in each byte, which includes the mixed line
    // ends, the comments and the malformed line that are to be kept.
    EXPECT_EQ(dir.Read("events.shd"), Field(after[0], "after"));
    std::string ran = dir.Read("ran.txt");
    // cmd.exe's echo keeps the blank before the redirection, and ends in CR LF.
    if (kWindowsTarget)
      for (size_t at; (at = ran.find(" \r\n")) != std::string::npos;) ran.replace(at, 3, "\n");
    EXPECT_EQ(Lines(ran), c.ran);
  }
}

// --at takes the time as the schedule writes it, as ISO 8601 writes it, and
// as the JSON report gives it back; the report's times are ISO 8601.
TEST(Check, AtTakesEachDateFormAndJsonGivesIsoTimes) {
  SchedulerDir dir;
  dir.Write("events.shd", "3.5.1980 09:00 1:00 nul nul @hourly\r\n31.5.1980 10:00 1.0.00:00 nul nul @monthly\r\n");
  // Holds the report for the first way of writing the time; the other three have to give the very
  // same one, so the details need checking just once below.
  std::string first;
  for (const char* at : {"1980-05-03 09:12", "3.5.1980 9:12", "03.05.1980 09:12", "1980-05-03T09:12"}) {
    SCOPED_TRACE(at);
    RunResult r = Check(dir, {"--at", at, "--next", "3", "--json"});
    EXPECT_EQ(r.exitCode, 0);
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
  std::vector<std::string> runs = Records(first, "run");
  // Two entries with three runs each. The three hourly runs all come on 3 May, before the first
  // monthly one, so the monthly runs are at index 3 to 5.
  ASSERT_EQ(runs.size(), 6u) << first;
  // The hourly entry has been due since 09:00, and its run is given at the present minute, when it
  // would really start.
  EXPECT_EQ(Field(runs[0], "at"), "1980-05-03T09:12");
  EXPECT_EQ(Field(runs[1], "at"), "1980-05-03T10:00");
  EXPECT_EQ(Field(runs[3], "at"), "1980-05-31T10:00");
  // The calendar's 31 June is written as it stands, with the time it counts as.
  EXPECT_EQ(Field(runs[4], "at"), "1980-06-31T10:00");
  // June has 30 days, so the 31st counts as 1 July.
  EXPECT_EQ(Field(runs[4], "countsAs"), "1980-07-01T10:00");
  EXPECT_EQ(Field(Records(first, "summary")[0], "now"), "1980-05-03T09:12");
}

// Covers the ways an entry can fare in a dry run, in the order of their starts: the semaphore
// exists, a directory stands in the condition's place, a run with a watched program, an entry held
// back by the semaphore that run took, and a '?' entry that ends everything.
TEST(Check, DryRunTellsEachCycleInWords) {
  SchedulerDir dir;
  dir.Write("events.shd",
            "3.5.1980 09:00 1:00 busy.sem nul @stuck\r\n"
            "3.5.1980 09:00 1:00 nul gate @gated\r\n"
            "3.5.1980 09:05 1:00 w.sem nul ^watched\r\n"
            "3.5.1980 09:10 1:00 nul w.sem @after-watched\r\n"
            "3.5.1980 09:11 0:00 q.sem nul ?4\r\n");
  // An empty file names no holder, so it is never taken for stale and keeps the entry from running
  // in each of its 10 tries.
  dir.Write("busy.sem", "");
  // The scan for conditions does not see a directory, so the entry is chosen, and it is the later
  // check that holds it back. A plain file of this name would have kept it from being chosen at
  // all.
  dir.MakeDirectory("gate");
  RunResult r = Check(dir, {"--at", "1980-05-03 09:12"});
  // The checker returns 0, as the schedule has no malformed line; the 4 is the foretold exit code
  // of the scheduler and stands in the text.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "events.shd: a dry run of one scheduler run started at 3.05.1980 09:12 (nothing is run, created or "
            "written):\n"
            "cycles 1-10: line 1 (@stuck) is chosen but cannot run: its semaphore 'busy.sem' exists, so it cannot be "
            "taken (\"Can't create semaphore busy.sem!\" in every cycle); after 10 cycles it is passed over for the "
            "rest of the run (\"Passing over ... until the next run!\")\n"
            "cycles 11-20: line 2 (@gated) is chosen but cannot run: its condition 'gate' exists as a directory, a "
            "hidden file or a semaphore: the check after the scan holds it back; after 10 cycles it is passed over "
            "for the rest of the run (\"Passing over ... until the next run!\")\n"
            "cycle 21: line 3 runs ^watched (7 minutes overdue)\n"
            "    semaphore w.sem taken, deleted by its watcher when the program ends (here taken as still running)\n"
            "    line 3 becomes: 3.05.1980\t10:05\t01:00\tw.sem\tnul\t^watched\n"
            "cycle 22: line 4 (@after-watched) is held back: a file matching its condition 'w.sem' exists\n"
            "cycle 22: line 5 runs ?4 (1 minute overdue)\n"
            "    semaphore q.sem taken, left for the caller\n"
            "    line 5 becomes: ;3.05.1980\t09:11\t00:00\tq.sem\tnul\t?4\n"
            "cycle 22: the run ends with exit code 4: line 5 ?4: the '?' entry ends the run with its exit code\n"
            "events.shd: 5 lines: 5 entries, 0 comments or blank lines, 0 malformed; times as at 3.05.1980 09:12\n");
  // The report says that both semaphores are taken, but a dry run must not leave them in the
  // directory, where they would hold back the entries in the next real run.
  EXPECT_FALSE(dir.Exists("w.sem"));
  EXPECT_FALSE(dir.Exists("q.sem"));
}
