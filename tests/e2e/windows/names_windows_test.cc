// Names and text on the Windows build as its users write them: device names
// that are never files, program paths with blanks, quotes that a program's
// C runtime reads, and schedules saved as "ANSI" beside UTF-8 ones. The
// clock stands at 3 May 1980.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/check_output.h"
#include "e2e/entries.h"
#include "e2e/harness.h"

namespace {

const std::string kGood = "1.5.1980 11:00 0:00 com10.sem auxiliary @good\r\n";
const std::string kGoodDone = ";1.05.1980\t11:00\t00:00\tcom10.sem\tauxiliary\t@good\r\n";

std::string Refused(const std::string& why, const std::string& line) {
  return "ERROR in events.shd, " + why + " in string:\r\n" + line + "\r\n";
}

// Opening one would wait for ever on a serial port, or write to the
// console: each is told of and passed over, every run, and the checker names
// the rule. A run that hangs fails on its timeout instead.
TEST(WindowsNames, DeviceNamesAreNeverOpenedAsFiles) {
  struct Case {
    std::string line;
    std::string why;
  } cases[] = {
      {"1.5.1980 10:00 1:00 aux nul @bad\r\n", "the semaphore aux names a device"},
      {"1.5.1980 10:00 1:00 nul COM1.sem @bad\r\n", "the condition COM1.sem names a device"},
      {"1.5.1980 10:00 1:00 con con @bad\r\n", "the semaphore con names a device"},
      {"1.5.1980 10:00 1:00 nul PRN @bad\r\n", "the condition PRN names a device"},
      {"1.5.1980 10:00 1:00 nul.sem nul @bad\r\n", "the semaphore nul.sem names a device"},
      {"1.5.1980 10:00 1:00 sub\\Lpt9.log nul @bad\r\n", "the semaphore sub\\Lpt9.log names a device"},
      {"1.5.1980 10:00 1:00 %DEV%.sem nul @bad\r\n", "the semaphore com3.sem names a device"},
  };
  std::string schedule, report;
  for (const Case& c : cases) {
    schedule += c.line;
    report += Refused(c.why, c.line);
  }
  SchedulerDir dir;
  dir.WriteRecorder("good", dir / "good.out");
  dir.WriteRecorder("bad", dir / "bad.out");
  dir.Write("events.shd", schedule + kGood);
  RunOptions o = LoggedRun();
  o.env["DEV"] = "com3";
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, report + kStamp + std::string("@good\r\n") + report);
  EXPECT_TRUE(dir.Exists("good.out"));
  EXPECT_FALSE(dir.Exists("bad.out"));
  EXPECT_EQ(dir.Read("events.shd"), schedule + kGoodDone);

  o.args = {"events.shd"};
  o.cwd = dir.path();
  RunResult check = dir.RunCheck(o);
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_TRUE(HasLine(check.out,
                      "events.shd:1:21: malformed: the semaphore 'aux' names a device, not a file: Windows reserves "
                      "CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any letter case, with any extension and "
                      "in any folder, so the scheduler never opens it: each run reports the entry and passes it over"))
      << check.out;
  EXPECT_TRUE(HasLine(check.out,
                      "events.shd:7:21: malformed: the semaphore '%DEV%.sem' (expands to 'com3.sem') names a device, "
                      "not a file: Windows reserves CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any letter "
                      "case, with any extension and in any folder, so the scheduler never opens it: each run reports "
                      "the entry and passes it over"))
      << check.out;
  EXPECT_EQ(check.out.find("exists now"), std::string::npos) << check.out;
}

// A first word in quotes names the program, blanks and all; the program's C
// runtime then reads the quotes of the command line it gets, as sched-check
// shows.
TEST(WindowsNames, AQuotedProgramPathWithBlanks) {
  SchedulerDir dir;
  dir.MakeDirectory("Program Files");
  dir.MakeDirectory("Program Files/sched tool");
  const std::string tool = TargetPath(dir / "Program Files/sched tool");
  WriteFile(dir / "Program Files/sched tool/rec.exe", ReadFile(SCHED_WINDOWS_RECORDER), 0755);
  WriteFile(dir / "Program Files/sched tool/rec.exe.cfg", "record " + TargetPath(dir / "rec") + "\nargs\n");
  const std::string action = "@\"" + tool + "\\rec.exe\" alpha \"two words\" \\\"q\\\"";
  const std::string missing = "@\"" + tool + "\\none.exe\" alpha";
  dir.Write("events.shd", Entry(1, "nul", "nul", action) + Entry(2, "nul", "nul", missing));
  RunResult r = dir.Run(LoggedRun());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, kStamp + action + "\r\n" + kStamp + missing + "\r\nCan't execute " + tool + "\\none.exe!\r\n");
  const std::string line = "\"" + tool + "\\rec.exe\" alpha \"two words\" \\\"q\\\"";
  EXPECT_EQ(dir.Read("rec"), line + "\n" + dir.Home() + "\nargv[0]=" + tool +
                                 "\\rec.exe\nargv[1]=alpha\nargv[2]=two words\nargv[3]=\"q\"\n");

  dir.Write("events.shd", Entry(1, "nul", "nul", action));
  RunOptions o;
  o.args = {"events.shd"};
  o.cwd = dir.path();
  RunResult check = dir.RunCheck(o);
  std::string shown = check.out.substr(check.out.find("    runs "));
  EXPECT_EQ(shown.substr(0, shown.find("events.shd:")),
            "    runs       the program '" + tool + "\\rec.exe' with the command line '" + line + "'\n" +
                "    found      " + tool + "\\rec.exe\n" +
                "    split      4 words, as a program's C runtime splits the command line:\n" +
                "    word 1     '" + tool + "\\rec.exe'\n" +
                "    word 2     'alpha'\n"
                "    word 3     'two words'\n"
                "    word 4     '\"q\"'\n");
  EXPECT_EQ(check.out.find("single blanks"), std::string::npos) << check.out;  // the blanks are as written
}

// Each line is read its own way: one that is valid UTF-8 as UTF-8, one that
// is not in the ANSI code page (wine's is 1252), before any %NAME% brings in
// a value; the file keeps its bytes.
TEST(WindowsNames, AnAnsiLineAndAUtf8Line) {
  SchedulerDir dir;
  dir.MakeDirectory("J\xC3\xBCrgen");
  dir.WriteRecorder("rec", dir / "ansi.rec", {"J\xC3\xBCrgen\\sem-\xC3\xA4.sem", "", "", 0, ""});
  dir.WriteRecorder("urec", dir / "utf8.rec");
  const std::string ansi = Entry(1, "%WHO%\\sem-\xE4.sem", "nul", "@rec.exe ansi-Bericht-\xE4");
  const std::string shell = Entry(2, "nul", "nul", "!echo x>Ansi-\xE4.txt");
  const std::string utf8 = Entry(3, "nul", "nul", "@urec.exe utf8-Bericht-\xC3\xA4");
  dir.Write("events.shd", ansi + shell + utf8);
  RunOptions o = LoggedRun();
  o.env["WHO"] = "J\xC3\xBCrgen";
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(dir.Read("ansi.rec"), Recorded({"rec.exe", "ansi-Bericht-\xC3\xA4"}, {dir.Home(), "semaphore"}));
  EXPECT_TRUE(dir.Exists("Ansi-\xC3\xA4.txt"));
  EXPECT_EQ(dir.Read("utf8.rec"), Recorded({"urec.exe", "utf8-Bericht-\xC3\xA4"}, {dir.Home()}));
  EXPECT_EQ(dir.Read("events.shd"), Done(1, "%WHO%\\sem-\xE4.sem", "nul", "@rec.exe ansi-Bericht-\xE4") +
                                         Done(2, "nul", "nul", "!echo x>Ansi-\xE4.txt") +
                                         Done(3, "nul", "nul", "@urec.exe utf8-Bericht-\xC3\xA4"));

  dir.Write("events.shd", ansi + utf8 + "; ein Kommentar \xFC\r\n");
  RunOptions c;
  c.args = {"events.shd"};
  c.cwd = dir.path();
  c.env["WHO"] = "J\xC3\xBCrgen";
  RunResult check = dir.RunCheck(c);
  std::vector<std::string> texts;
  for (const std::string& l : Lines(check.out))
    if (l.rfind("    text ", 0) == 0 || l.rfind("    semaphore ", 0) == 0) texts.push_back(l);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "    semaphore  %WHO%\\sem-\xE4.sem (expands to J\xC3\xBCrgen\\sem-\xC3\xA4.sem)",
                       "    text       read as ANSI, in code page 1252, as it is not valid UTF-8",
                       "    semaphore  nul",
                       "    text       read as UTF-8",
                   }))
      << check.out;
}

}  // namespace
