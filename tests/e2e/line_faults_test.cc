// Lines the scheduler must never read as something their author did not
// write: too long, with numbers too large for their fields, zero bytes or
// stray CRs, names whose values would bring in line ends, UTF-8 and UTF-16
// files, and lines whose rewrite would be too long. Whatever the file holds,
// no command runs that it does not hold as an entry, and every line but the
// one that ran is left byte for byte. The clock stands at 3 May 1980.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e/harness.h"

namespace {

using namespace std::string_literals;

const std::string kStamp = "03.05.80 09:12:30  ";
// The entry that must run, and its line once it has.
const std::string kGood = "1.5.1980 11:00 0:00 nul nul @good\r\n";
const std::string kGoodDone = ";1.05.1980\t11:00\t00:00\tnul\tnul\t@good\r\n";
const std::string kGoodRan = kStamp + "@good\r\n";

std::string Refused(const std::string& why, const std::string& shown) {
  return "ERROR in events.shd" + why + " in string:\r\n" + shown + "\r\n";
}

struct Case {
  const char* name;
  std::string line;    // placed before kGood
  std::string report;  // what the run prints of it, in each of its two cycles
  std::map<std::string, std::string> env = {};
};

TEST(LineFaults, NothingRunsThatNoEntryHoldsAndNothingIsLost) {
  const std::string x254(254, 'x');
  const std::string longCommand = "1.5.1980 10:00 0:00 nul nul @bad " + std::string(300, 'a');
  const std::string mb = "1.5.1980 10:00 0:00 nul nul @bad " + std::string(1 << 20, 'm');
  const std::string crOnly = "1.5.1980 10:00 0:00 nul nul @bad one\r1.5.1980 10:00 0:00 nul nul @bad two\r";
  const std::string injected = "a\r\n1.1.1980 10:00 00:00 nul nul @bad INJECTED\r\nb";
  const std::string tidied = "1.5.1980 1:0 0:1 " + std::string(79, 's') + " " + std::string(79, 'c') + " @bad" +
                             std::string(72, 'a');
  const Case cases[] = {
      // Its tail would be an entry if the comment were cut.
      {"a comment longer than a line", ";" + x254 + "1.1.1980 10:00 00:00 nul nul @bad TAIL\r\n", ""},
      {"an entry longer than a line", longCommand + "\r\n",
       Refused(", line too long (" + std::to_string(longCommand.size() + 2) + " bytes)", longCommand.substr(0, 64) + "...")},
      {"a line of 1 MB", mb + "\n", Refused(", line too long (" + std::to_string(mb.size() + 1) + " bytes)", mb.substr(0, 64) + "...")},
      // Read as period 0:00, the entry would run once and be commented out.
      {"a period hour over 32 bits", "30.4.1980 07:00 4294967296:00 nul nul @bad\r\n",
       Refused("", "30.4.1980 07:00 4294967296:00 nul nul @bad\r\n")},
      {"month 257", "1.257.1980 07:00 1:00 nul nul @bad\r\n", Refused("", "1.257.1980 07:00 1:00 nul nul @bad\r\n")},
      {"year 65537", "1.1.65537 07:00 1:00 nul nul @bad\r\n", Refused("", "1.1.65537 07:00 1:00 nul nul @bad\r\n")},
      {"day 300", "300.4.1980 07:00 1:00 nul nul @bad\r\n", Refused("", "300.4.1980 07:00 1:00 nul nul @bad\r\n")},
      {"period months over a byte", "1.4.1980 07:00 99999999.0.00:00 nul nul @bad\r\n",
       Refused("", "1.4.1980 07:00 99999999.0.00:00 nul nul @bad\r\n")},
      {"a NUL byte", "1.5.1980 10:00 0:00 nul nul @bad x\0 y\r\n"s,
       Refused(", NUL byte at column 35", "1.5.1980 10:00 0:00 nul nul @bad x")},
      {"a stray CR", "1.5.1980 10:00 0:00 nul nul @bad x\r y\r\n",
       Refused(", CR without LF at column 35", "1.5.1980 10:00 0:00 nul nul @bad x")},
      {"CR line ends", crOnly + "\n", Refused(", CR without LF at column 37", "1.5.1980 10:00 0:00 nul nul @bad one")},
      // Expanded, the semaphore would bring in line ends.
      {"line ends in a semaphore's value", "1.5.1980 10:00 1:00 %V% nul @bad\r\n",
       Refused(", %V% puts a line end in the semaphore", "1.5.1980 10:00 1:00 %V% nul @bad\r\n"), {{"V", injected}}},
      {"line ends in a condition's value", "1.5.1980 10:00 1:00 nul x%v% @bad\r\n",
       Refused(", %v% puts a line end in the condition", "1.5.1980 10:00 1:00 nul x%v% @bad\r\n"), {{"V", injected}}},
      {"a lone LF in a semaphore's value", "1.5.1980 10:00 1:00 %V%.sem nul @bad\r\n",
       Refused(", %V% puts a line end in the semaphore", "1.5.1980 10:00 1:00 %V%.sem nul @bad\r\n"), {{"V", "a\nb"}}},
      {"a semaphore too long once expanded", "1.5.1980 10:00 1:00 %V%%V% nul @bad\r\n",
       Refused(", %V% makes the semaphore too long", "1.5.1980 10:00 1:00 %V%%V% nul @bad\r\n"),
       {{"V", std::string(50, 'v')}}},
      {"an empty condition once expanded", "1.5.1980 10:00 1:00 nul %E% @bad\r\n",
       Refused(", %E% leaves the condition empty", "1.5.1980 10:00 1:00 nul %E% @bad\r\n"), {{"E", ""}}},
      // Read whole, but written back with its fields in full it would not be.
      {"a line that would be too long once written back", tidied + "\r\n",
       "ERROR in events.shd, line would be too long once written back:\r\n" + tidied + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerDir dir;
    dir.WriteRecorder("good", dir / "good.out");
    dir.WriteRecorder("bad", dir / "bad.out");
    const std::string schedule = c.line + kGood;
    dir.Write("events.shd", schedule);
    RunOptions o;
    o.env = c.env;
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 0);
    // Told in each cycle: the one that runs the good entry and the last.
    EXPECT_EQ(r.out, c.report + kGoodRan + c.report);
    EXPECT_FALSE(dir.Exists("bad.out"));
    EXPECT_TRUE(dir.Exists("good.out"));
    EXPECT_EQ(dir.Read("events.shd"), c.line + kGoodDone);
  }
}

// A value with a blank, as a Windows profile path has, makes a name like
// any other: the file keeps the reference, the run uses the name.
TEST(LineFaults, ABlankInANamesValueIsTheNamesOwn) {
  SchedulerDir dir;
  dir.MakeDirectory("Jane Doe");
  dir.WriteRecorder("good", dir / "good.out", {"Jane Doe/job.sem", "", "", 0, ""});
  const std::string line = "1.5.1980 11:00 0:00 %HOME_DIR%/job.sem %HOME_DIR%/job.sem @good\r\n";
  dir.Write("events.shd", line);
  RunOptions o;
  o.env["HOME_DIR"] = "Jane Doe";
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kGoodRan);
  EXPECT_EQ(dir.Read("good.out"), Recorded({"good"}, {dir.Home(), "semaphore"}));
  EXPECT_FALSE(dir.Exists("Jane Doe/job.sem"));
  EXPECT_EQ(dir.Read("events.shd"), ";1.05.1980\t11:00\t00:00\t%HOME_DIR%/job.sem\t%HOME_DIR%/job.sem\t@good\r\n");
}

// Written by an editor that puts a byte-order mark first: passed over, and kept.
TEST(LineFaults, AUtf8MarkIsPassedOverAndKept) {
  SchedulerDir dir;
  dir.WriteRecorder("good", dir / "good.out");
  const std::string mark = "\xEF\xBB\xBF";
  dir.Write("events.shd", mark + kGood + "; after\r\n");
  RunResult r = dir.Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kGoodRan);
  EXPECT_TRUE(dir.Exists("good.out"));
  EXPECT_EQ(dir.Read("events.shd"), mark + kGoodDone + "; after\r\n");
}

// Saved as UTF-16 (Notepad's "Unicode"): the first line's report says so,
// and nothing runs.
TEST(LineFaults, AUtf16FileIsNamedAndNothingRuns) {
  SchedulerDir dir;
  dir.WriteRecorder("good", dir / "good.out");
  std::string utf16 = "\xFF\xFE";
  for (char ch : kGood) utf16 += std::string(1, ch) + '\0';
  dir.Write("events.shd", utf16);
  RunResult r = dir.Run();
  EXPECT_EQ(r.exitCode, 0);
  const std::string first = Refused(", UTF-16 text", "1.5.1980 11:00 0:00 nul nul @good");
  EXPECT_EQ(r.out.substr(0, first.size()), first) << r.out;
  EXPECT_EQ(r.out.find(kGoodRan), std::string::npos);
  EXPECT_FALSE(dir.Exists("good.out"));
  EXPECT_EQ(dir.Read("events.shd"), utf16);
}

}  // namespace
