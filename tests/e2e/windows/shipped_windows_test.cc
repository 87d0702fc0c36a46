// What the Windows ZIP ships beside the programs, run as a user runs it:
// the batch loop, and the script that makes the scheduled task, each under
// the real cmd.exe with stand-ins for the system programs it calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/check_output.h"
#include "e2e/harness.h"

namespace {

// A shipped batch file as the ZIP holds it: CR LF line ends.
std::string Shipped(const std::string& name) {
  std::string text = ReadFile(std::string(SCHED_WINDOWS_EXAMPLES) + "/" + name), out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// The recorder as the system program `name` in `dir`, following `config`.
void StandIn(const std::string& dir, const std::string& name, const std::string& config) {
  WriteFile(dir + "/" + name, ReadFile(SCHED_WINDOWS_RECORDER), 0755);
  WriteFile(dir + "/" + name + ".cfg", config);
}

// A recorded command line, without the blanks cmd leaves where it took
// out a redirection.
std::string CommandLineIn(const std::string& record) {
  std::string line = Lines(record)[0];
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// With no sched.exe (cmd's code 9009) the loop pauses as on any code it has
// no action for, through timeout, or ping where timeout fails. The stand-in
// ping puts a sched.exe in place that ends the loop with ?2's code.
TEST(WindowsLoop, PausesOnEveryCodeAndFallsBackToPing) {
  SchedulerDir dir;
  TempDir home, tools;
  WriteFile(home / "sched-loop.cmd", Shipped("sched-loop.cmd"));
  StandIn(tools.path(), "timeout.exe", "record " + TargetPath(tools / "timeout.rec") + "\nexit 1\n");
  StandIn(tools.path(), "stop.exe", "record " + TargetPath(home / "sched.rec") + "\nexit 2\n");
  StandIn(tools.path(), "ping.exe",
          "record " + TargetPath(tools / "ping.rec") + "\ncopy " + TargetPath(tools / "stop.exe") + " " +
              TargetPath(home / "sched.exe") + "\ncopy " + TargetPath(tools / "stop.exe.cfg") + " " +
              TargetPath(home / "sched.exe.cfg") + "\n");
  RunOptions o;
  o.env["PATH"] = SearchPath({tools.path()});
  o.args = {TargetPath(home.path())};
  o.timeoutSeconds = 60;  // a loop that spins fails here rather than hangs
  RunResult r = dir.RunScript(o, home / "sched-loop.cmd");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Count(r.err, "sched-loop.cmd: no action for exit code 9009\r\n"), 1u) << r.err;
  EXPECT_EQ(CommandLineIn(ReadFile(tools / "timeout.rec")), "timeout /t 60 /nobreak");
  EXPECT_EQ(CommandLineIn(ReadFile(tools / "ping.rec")), "ping -n 61 127.0.0.1");
  EXPECT_EQ(CommandLineIn(ReadFile(home / "sched.rec")), "\"" + TargetPath(home / "sched.exe") + "\" sched.log");
}

}  // namespace
