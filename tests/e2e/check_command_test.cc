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

std::string AwaitRecord(const SchedulerDir& dir, const std::string& name) {
  for (int i = 0; i < 2000 && !dir.Exists(name); ++i) usleep(5000);
  return dir.Exists(name) ? dir.Read(name) : "<none>";
}

}  // namespace

TEST(CheckCommand, TheArgvShownIsTheArgvStarted) {
  struct Case {
    std::string semaphore, action;
    std::string shown;  // the report's lines from "runs" on
  } cases[] = {
      {"nul", "!echo %%X%% %X%  two;three", "    runs       $DIR/rec -c 'echo abc abc  two'\n"},
      {"nul", "&echo   spaced", "    runs       $DIR/rec -c 'echo   spaced'\n"},
      // With a semaphore or without, the interpreter gets the text as written.
      {"w.sem", "&echo \t spaced out", "    runs       $DIR/rec -c 'echo \t spaced out'\n"},
      {"nul", "&echo \t spaced out", "    runs       $DIR/rec -c 'echo \t spaced out'\n"},
      {"nul", "@./rec \"/data with space/x\" -v ;note",
       "    runs       the program './rec' with 5 words\n"
       "    word 1     './rec'\n"
       "    word 2     '\"/data'\n"
       "    word 3     'with'\n"
       "    word 4     'space/x\"'\n"
       "    word 5     '-v'\n"},
      {"nul", "^./rec %X%\t%%X%%",
       "    runs       the program './rec' with 3 words\n"
       "    word 1     './rec'\n"
       "    word 2     'abc'\n"
       "    word 3     'abc'\n"},
      {"w.sem", "^./rec a  b",
       "    runs       the program './rec' with 3 words\n"
       "    word 1     './rec'\n"
       "    word 2     'a'\n"
       "    word 3     'b'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SchedulerDir dir;
    dir.WriteRecorder("rec", dir / "record");
    dir.Write("events.shd", "1.5.1980 10:00 0:00 " + c.semaphore + " nul " + c.action + "\r\n");
    RunOptions o;
    o.cwd = dir.path();
    o.env["X"] = "abc";
    std::string comspec = TargetPath(dir / ProgramName("rec"));
    o.env["COMSPEC"] = comspec;
    o.args = {"events.shd"};
    RunResult text = dir.RunCheck(o);
    std::string shown = text.out.substr(text.out.find("    runs "));
    shown = shown.substr(0, shown.find("events.shd:"));
    std::string expected = c.shown;
    for (size_t at; (at = expected.find("$DIR/rec -c")) != std::string::npos;)
      expected.replace(at, 11, comspec + " " + InterpreterSwitch());
    EXPECT_EQ(shown, expected);

    o.args = {"--json", "events.shd"};
    std::vector<std::string> argv = TextsField(Records(dir.RunCheck(o).out, "line")[0], "argv");
    ASSERT_GE(argv.size(), 1u);
    o.args = {};
    RunResult run = dir.Run(o);
    EXPECT_EQ(run.exitCode, 0);
    // The program gets what was shown, its own name first.
    EXPECT_EQ(AwaitRecord(dir, "record"), Recorded(argv, {dir.Home()})) << run.out;
  }
}

TEST(CheckCommand, ACommandThatCannotStartIsShownWithTheSchedulersMessage) {
  std::string words64;
  for (int i = 0; i < 64; ++i) words64 += " w";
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
    EXPECT_EQ(Field(record, "argv"), "null");
    EXPECT_EQ(Field(record, "refused"), c.why);
    o.args = {};
    RunResult run = dir.Run(o);
    EXPECT_TRUE(HasLine(run.out, c.message + "\r")) << run.out;
  }
}
