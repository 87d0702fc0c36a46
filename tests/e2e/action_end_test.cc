// How a waited action ended: a stamped line after its output, on the console
// and in the log, when it ended with a code other than 0 or by a signal; a
// success, and a detached action, add nothing. The run's own exit code stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/entries.h"
#include "e2e/harness.h"

namespace {

// A program that prints "out" and ends with `code`, as the system's own
// script: a shell script, or a batch file run by cmd.exe.
void WriteEndingProgram(const SchedulerDir& dir, const std::string& name, int code) {
  if (kWindowsTarget)
    dir.Write(name + ".cmd", "@echo out\r\n@exit /b " + std::to_string(code) + "\r\n");
  else
    dir.Write(name, "#!/bin/sh\necho out\nexit " + std::to_string(code) + "\n", 0755);
}

TEST(ActionEnd, TellsACodeOtherThanZeroOrTheSignalAfterTheOutput) {
  const std::string nl = kWindowsTarget ? "\r\n" : "\n";  // the action's own line ends
  struct Case {
    const char* what;
    std::string action;
    std::string output;  // what the action prints
    std::string told;    // the line after it, without its stamp; "" for none
  };
  std::vector<Case> cases = {
      {"a program ending with 3", "@three", "out" + nl, "Exit code 3 from @three\r\n"},
      {"a shell command ending with 3", "!echo said&& exit 3", "said" + nl, "Exit code 3 from !echo said&& exit 3\r\n"},
      {"a program ending with 0", "@zero", "out" + nl, ""},
      {"a shell command ending with 0", "!echo said", "said" + nl, ""},
      // Detached: its end is not waited for, so nothing is known of it.
      {"a detached program ending with 3", "^three", "", ""},
  };
  if (!kWindowsTarget)
    cases.push_back({"a shell killed by SIGKILL", "!echo said&& kill -9 $$", "said\n",
                     "Ended by signal 9: !echo said&& kill -9 $$\r\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerDir dir;
    WriteEndingProgram(dir, "three", 3);
    WriteEndingProgram(dir, "zero", 0);
    dir.Write("events.shd", Entry(1, "nul", "nul", c.action));
    RunResult r = dir.Run(LoggedRun());
    const std::string started = kStamp + c.action + "\r\n";
    const std::string told = c.told.empty() ? "" : kStamp + c.told;
    if (c.action[0] == '^') {
      EXPECT_EQ(r.out.substr(0, started.size()), started);  // its output may come later
    } else {
      EXPECT_EQ(r.out, started + c.output + told);
    }
    EXPECT_EQ(dir.Read("log.txt"), started + told);
    EXPECT_EQ(r.exitCode, 0);
  }
}

}  // namespace
