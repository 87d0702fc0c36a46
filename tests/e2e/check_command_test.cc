// The command sched-check shows for an entry is the one the scheduler then
// starts: the same argv, recorded by the program (or the interpreter) it
// starts, and the same "Can't execute" when it starts nothing.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/check_output.h"
#include "e2e/harness.h"

namespace {

// Polls for the file a started program leaves. The scheduler does not wait for '&' and '^'
// actions, so their record may appear after the run itself has returned.
std::string AwaitRecord(const SchedulerDir& dir, const std::string& name) {
  // 2000 tries of 5 ms give a program at most about 10 seconds; the loop ends as soon as the file
  // exists.
  for (int i = 0; i < 2000 && !dir.Exists(name); ++i) usleep(5000);
  // The marker turns a timeout into an ordinary mismatch in the caller's comparison.
  return dir.Exists(name) ? dir.Read(name) : "<none>";
}

}  // namespace

// Each case is checked as text, then as JSON, then really run in the same directory. The argv
// taken from the JSON is compared with what the recorder wrote down, so the report is held against
// the run and not just against a fixed text.
TEST(CheckCommand, TheArgvShownIsTheArgvStarted) {
  // In the first case %%X%% and %X% both become abc, the double blank before 'two' stays because a
  // shell gets the text, and ';three' is dropped as a comment.
  struct Case {
    std::string semaphore, action;
    std::string shown;    // the report's lines from "runs" on
    std::string windows;  // the same on Windows, where it differs
  } cases[] = {
      {"nul", "!echo %%X%% %X%  two;three", "    runs       $DIR/rec -c 'echo abc abc  two'\n", ""},
      {"nul", "&echo   spaced", "    runs       $DIR/rec -c 'echo   spaced'\n", ""},
      // With a semaphore or without, the interpreter gets the text as written.
      {"w.sem", "&echo \t spaced out", "    runs       $DIR/rec -c 'echo \t spaced out'\n", ""},
      {"nul", "&echo \t spaced out", "    runs       $DIR/rec -c 'echo \t spaced out'\n", ""},
      {"nul", "@./rec \"/data with space/x\" -v ;note",
       "    runs       the program './rec' with 5 words\n"
       "    word 1     './rec'\n"
       "    word 2     '\"/data'\n"
       "    word 3     'with'\n"
       "    word 4     'space/x\"'\n"
       "    word 5     '-v'\n"
       "    found      ./rec\n",
       "    runs       the program './rec' with the command line './rec \"/data with space/x\" -v'\n"
       "    found      ./rec.exe\n"
       "    split      3 words, as a program's C runtime splits the command line:\n"
       "    word 1     './rec'\n"
       "    word 2     '/data with space/x'\n"
       "    word 3     '-v'\n"},
      {"nul", "^./rec %X%\t%%X%%",
       "    runs       the program './rec' with 3 words\n"
       "    word 1     './rec'\n"
       "    word 2     'abc'\n"
       "    word 3     'abc'\n"
       "    found      ./rec\n",
       "    runs       the program './rec' with the command line './rec abc abc'\n"
       "    found      ./rec.exe\n"
       "    split      3 words, as a program's C runtime splits the command line:\n"
       "    word 1     './rec'\n"
       "    word 2     'abc'\n"
       "    word 3     'abc'\n"},
      {"w.sem", "^./rec a  b",
       "    runs       the program './rec' with 3 words\n"
       "    word 1     './rec'\n"
       "    word 2     'a'\n"
       "    word 3     'b'\n"
       "    found      ./rec\n",
       "    runs       the program './rec' with the command line './rec a b'\n"
       "    found      ./rec.exe\n"
       "    split      3 words, as a program's C runtime splits the command line:\n"
       "    word 1     './rec'\n"
       "    word 2     'a'\n"
       "    word 3     'b'\n"},
      // A quoted first word is the program's name, blanks and all.
      {"nul", "@\"sub dir/rec\" x \"y\"",
       "    runs       the program 'sub dir/rec' with 3 words\n"
       "    word 1     'sub dir/rec'\n"
       "    word 2     'x'\n"
       "    word 3     '\"y\"'\n"
       "    found      sub dir/rec\n",
       "    runs       the program 'sub dir/rec' with the command line '\"sub dir/rec\" x \"y\"'\n"
       "    found      sub dir/rec.exe\n"
       "    split      3 words, as a program's C runtime splits the command line:\n"
       "    word 1     'sub dir/rec'\n"
       "    word 2     'x'\n"
       "    word 3     'y'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SchedulerDir dir;
    dir.MakeDirectory("sub dir");
    dir.WriteRecorder("rec", dir / "record");
    dir.WriteRecorder("sub dir/rec", dir / "record");
    // The start lies before the frozen clock, so the one-shot entry is due and the scheduler
    // starts it in its first run.
    dir.Write("events.shd", "1.5.1980 10:00 0:00 " + c.semaphore + " nul " + c.action + "\r\n");
    RunOptions o;
    o.cwd = dir.path();
    o.env["X"] = "abc";
    // The recorder stands in for the interpreter, so '!' and '&' actions record the switch and the
    // command text they were given instead of carrying them out.
    std::string comspec = TargetPath(dir / ProgramName("rec"));
    o.env["COMSPEC"] = comspec;
    o.args = {"events.shd"};
    RunResult text = dir.RunCheck(o);
    // Cuts the report from its "runs" line up to the next line that names the schedule, which
    // leaves out the fields before it and the warnings or summary after it.
    std::string shown = text.out.substr(text.out.find("    runs "));
    shown = shown.substr(0, shown.find("events.shd:"));
    std::string expected = kWindowsTarget && !c.windows.empty() ? c.windows : c.shown;
    // The placeholder is 11 characters long. The text put in its place does not contain it, so the
    // search comes to an end.
    for (size_t at; (at = expected.find("$DIR/rec -c")) != std::string::npos;)
      expected.replace(at, 11, comspec + " " + InterpreterSwitch());
    EXPECT_EQ(shown, expected);

    o.args = {"--json", "events.shd"};
    std::string record = Records(dir.RunCheck(o).out, "line")[0];
    std::vector<std::string> argv = TextsField(record, "argv");
    // A refused command has a null argv, which TextsField returns as an empty vector; the test
    // stops here before anything is started.
    ASSERT_GE(argv.size(), 1u);
    // Windows: the program gets the command line shown.
    if (kWindowsTarget && Field(record, "commandLine") != "null") argv = {Field(record, "commandLine")};
    // The checker's options must not reach the scheduler, while the directory and environment stay
    // as they were for the check.
    o.args = {};
    RunResult run = dir.Run(o);
    EXPECT_EQ(run.exitCode, 0);
    // The program gets what was shown, its own name first.
    EXPECT_EQ(AwaitRecord(dir, "record"), Recorded(argv, {dir.Home()})) << run.out;
  }
}

// Here nothing may start: the text report, the JSON and the scheduler's own message have to give
// the same refusal.
TEST(CheckCommand, ACommandThatCannotStartIsShownWithTheSchedulersMessage) {
  std::string words64;
  // With the leading 'x' this makes 65 words. Each takes 2 bytes with its terminator, 130 in all,
  // so it is the limit of 63 words that is passed and not the 200 bytes.
  for (int i = 0; i < 64; ++i) words64 += " w";
  // One %BIG% would fit in 255 characters; two make 260.
  const std::string big(130, 'b');
  struct Case {
    std::string semaphore, action;
    std::string why;      // after "runs       nothing: "
    std::string message;  // what the scheduler prints
  } cases[] = {
      {"nul", "!%BIG%%BIG%",
       "the command does not fit in 255 characters once its %NAME% references are expanded (\"Can't execute "
       "%BIG%%BIG%!\")",
       "Can't execute %BIG%%BIG%!"},
      {"nul", "@ ;no program", "the command has no word, so there is no program to start (\"Can't execute !\")",
       "Can't execute !"},
      {"nul", "@\"no end x", "the program's name begins with a quote that is never closed (\"Can't execute \"no end x!\")",
       "Can't execute \"no end x!"},
      {"nul", "@\"\" x", "the command has no word, so there is no program to start (\"Can't execute !\")", "Can't execute !"},
      // Words past the action text's 127 characters come in by expansion.
      {"nul", "@x%W%",
       "the words do not fit: at most 63 words of 200 bytes in all, a terminator after each (\"Can't execute x" +
           words64 + "!\")",
       "Can't execute x" + words64 + "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SchedulerDir dir;
    dir.Write("events.shd", "1.5.1980 10:00 0:00 " + c.semaphore + " nul " + c.action + "\r\n");
    RunOptions o;
    o.cwd = dir.path();
    o.env["BIG"] = big;
    o.env["W"] = words64;
    o.args = {"events.shd"};
    RunResult text = dir.RunCheck(o);
    EXPECT_TRUE(HasLine(text.out, "    runs       nothing: " + c.why)) << text.out;
    o.args = {"--json", "events.shd"};
    std::string record = Records(dir.RunCheck(o).out, "line")[0];
    // Field returns a bare JSON token as text, so a null argv compares equal to "null".
    EXPECT_EQ(Field(record, "argv"), "null");
    EXPECT_EQ(Field(record, "refused"), c.why);
    o.args = {};
    RunResult run = dir.Run(o);
    // The scheduler ends its lines in CR LF and HasLine splits at LF, so the CR is still part of
    // the line.
    EXPECT_TRUE(HasLine(run.out, c.message + "\r")) << run.out;
  }
}

// The file the checker says a program action starts is the one the
// scheduler's search finds, from the schedule's directory along PATH.
TEST(CheckCommand, SaysWhereTheProgramIsFound) {
  SchedulerDir dir;
  // This directory is reached through PATH alone, which shows that the search goes on past the
  // schedule's directory.
  TempDir p1;
#ifdef SCHED_WINE_RUN
  // The Windows recorder is copied under the tool's name, with a .cfg beside it that says where to
  // leave the record.
  WriteFile(p1 / "tool.exe", ReadFile(SCHED_WINDOWS_RECORDER), 0755);
  WriteFile(p1 / "tool.exe.cfg", "record " + TargetPath(dir / "tool.rec") + "\n");
#else
  WriteFile(p1 / "tool", "#!/bin/sh\ntouch '" + (dir / "tool.rec") + "'\n", 0755);
#endif
  // One command that both cmd.exe and sh understand. No blank stands before '>', since cmd.exe
  // would echo it too.
  dir.Write("job.bat", std::string("echo ran>ran.txt") + (kWindowsTarget ? "\r\n" : "\n"), 0755);
  struct Case {
    std::string action;
    std::string found;  // after "    found      "
    std::string ran;    // the file the program started leaves
  } cases[] = {
      {"@tool x", kWindowsTarget ? TargetPath(p1.path()) + "\\tool.exe" : p1.path() + "/tool", "tool.rec"},
      {"@job w1",
       kWindowsTarget ? "job.bat, run by C:\\windows\\system32\\cmd.exe with the command line 'cmd.exe /c job.bat w1'"
                      : "job.bat, run by /bin/sh -c './job.bat w1'",
       "ran.txt"},
      {"@nosuch", kFoundNothing + "\"Can't execute nosuch!\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    dir.Write("events.shd", "1.5.1980 10:00 0:00 nul nul " + c.action + "\r\n");
    RunOptions o;
    o.cwd = dir.path();
    o.env["PATH"] = SearchPath({p1.path()});
    // Without COMSPEC the default interpreter is used, which is the one the expected texts name.
    o.unset = {"COMSPEC"};
    o.args = {"events.shd"};
    RunResult check = dir.RunCheck(o);
    EXPECT_TRUE(HasLine(check.out, "    found      " + c.found)) << check.out;
    o.args = {};
    RunResult run = dir.Run(o);
    if (!c.ran.empty()) {
      // An '@' action is waited for, so its file must be there once the run has returned; no
      // polling is needed.
      EXPECT_TRUE(dir.Exists(c.ran)) << run.out;
    }
  }
}
