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

// sched-task.cmd under the real cmd.exe, with a stand-in schtasks that
// records its calls and the task definition it is given.
struct TaskRun {
  RunResult result;
  std::vector<std::string> calls;  // schtasks's command lines
  std::string xml;                 // the definition given to /create
  bool schedule = false;           // events.shd exists afterwards
};

TaskRun MakeTask(const std::vector<std::string>& args, bool taskExists) {
  SchedulerDir dir;
  TempDir tools, temp;
  dir.MakeDirectory("doc");
  dir.MakeDirectory("doc/examples");
  dir.Write("doc/examples/sched-task.cmd", Shipped("sched-task.cmd"));
  dir.Write("doc/examples/empty.shd", "; empty\r\n");
  WriteFile(tools / "schtasks.exe", ReadFile(SCHED_WINDOWS_SCHTASKS), 0755);
  if (taskExists) WriteFile(tools / "schtasks.exists", "");
  RunOptions o;
  o.env["PATH"] = SearchPath({tools.path()});
  o.env["TEMP"] = TargetPath(temp.path());
  o.args = args;
  TaskRun t;
  t.result = dir.RunScript(o, dir / "doc/examples/sched-task.cmd");
  if (FileExists(tools / "schtasks.calls"))
    for (std::string line : Lines(ReadFile(tools / "schtasks.calls"))) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      t.calls.push_back(line);
    }
  if (FileExists(tools / "schtasks.xml")) t.xml = ReadFile(tools / "schtasks.xml");
  t.schedule = dir.Exists("events.shd");
  EXPECT_TRUE(ListDirectory(temp.path()).empty()) << "the definition is left in TEMP";
  return t;
}

// The definition's text between <Settings> and </Task>, which every task
// shares but for its command: parallel runs, on battery too, no time limit,
// hidden, every minute.
std::string Definition(const std::string& principal, const std::string& command, const std::string& arguments,
                       const std::string& home) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
         "  <RegistrationInfo><Description>sched: runs the due entries of " + home +
         "\\events.shd every minute</Description></RegistrationInfo>\r\n"
         "  <Triggers><TimeTrigger>\r\n"
         "    <Repetition><Interval>PT1M</Interval></Repetition>\r\n"
         "    <StartBoundary>2000-01-01T00:00:00</StartBoundary><Enabled>true</Enabled>\r\n"
         "  </TimeTrigger></Triggers>\r\n"
         "  <Principals><Principal id=\"Author\">" + principal + "</Principal></Principals>\r\n"
         "  <Settings>\r\n"
         "    <MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>\r\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
         "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
         "    <Hidden>true</Hidden>\r\n"
         "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\r\n"
         "    <IdleSettings><StopOnIdleEnd>false</StopOnIdleEnd><RestartOnIdle>false</RestartOnIdle></IdleSettings>\r\n"
         "    <StartWhenAvailable>false</StartWhenAvailable>\r\n"
         "    <Enabled>true</Enabled>\r\n"
         "  </Settings>\r\n"
         "  <Actions Context=\"Author\"><Exec>\r\n"
         "    <Command>" + command + "</Command>\r\n"
         "    <Arguments>" + arguments + "</Arguments>\r\n"
         "    <WorkingDirectory>" + home + "</WorkingDirectory>\r\n"
         "  </Exec></Actions>\r\n"
         "</Task>\r\n";
}

TEST(WindowsTask, MadeFromADefinitionAndNeverReplacedUnasked) {
  TaskRun plain = MakeTask({}, false);
  EXPECT_EQ(plain.result.exitCode, 0) << plain.result.out << plain.result.err;
  ASSERT_EQ(plain.calls.size(), 2u);
  EXPECT_EQ(plain.calls[0], "schtasks /query /tn \"sched\"");
  EXPECT_EQ(plain.calls[1].rfind("schtasks /create /tn \"sched\" /xml \"", 0), 0u) << plain.calls[1];
  EXPECT_TRUE(plain.schedule);  // made from the template
  std::string home = plain.xml.substr(plain.xml.find("<WorkingDirectory>") + 18);
  home = home.substr(0, home.find('<'));
  EXPECT_EQ(plain.xml, Definition("<LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel>",
                                  home + "\\sched.exe", "sched.log", home));

  TaskRun refused = MakeTask({}, true);
  EXPECT_EQ(refused.result.exitCode, 1);
  EXPECT_EQ(refused.result.err, "sched-task.cmd: a task named \"sched\" exists already; /f replaces it\r\n");
  EXPECT_EQ(refused.calls, std::vector<std::string>{"schtasks /query /tn \"sched\""});

  TaskRun system = MakeTask({"/tn", "nightly", "/ru", "SYSTEM", "/f", "b"}, true);
  EXPECT_EQ(system.result.exitCode, 0) << system.result.err;
  ASSERT_EQ(system.calls.size(), 1u);
  EXPECT_EQ(system.calls[0].substr(system.calls[0].find("\" /ru")), "\" /ru \"SYSTEM\" /f");
  home = system.xml.substr(system.xml.find("<WorkingDirectory>") + 18);
  home = home.substr(0, home.find('<'));
  EXPECT_EQ(system.xml, Definition("<UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel>",
                                   "C:\\windows\\System32\\cmd.exe",
                                   "/c set TASK=b&amp;&amp; \"" + home + "\\sched.exe\" sched-b.log", home));

  TaskRun user = MakeTask({"/ru", "CORP\\jane", "/rp", "*"}, false);
  EXPECT_EQ(user.result.exitCode, 0) << user.result.err;
  ASSERT_EQ(user.calls.size(), 2u);
  EXPECT_EQ(user.calls[1].substr(user.calls[1].find("\" /ru")), "\" /ru \"CORP\\jane\" /rp \"*\"");
  EXPECT_NE(user.xml.find("<Principal id=\"Author\"><UserId>CORP\\jane</UserId><LogonType>Password</LogonType>"
                          "<RunLevel>LeastPrivilege</RunLevel></Principal>"),
            std::string::npos)
      << user.xml;

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{{"/tn"}, {"/rp", "x"}, {"/x"}, {"a", "b"}}) {
    TaskRun usage = MakeTask(bad, false);
    EXPECT_EQ(usage.result.exitCode, 2) << bad[0];
    EXPECT_TRUE(usage.calls.empty());
  }
}

}  // namespace
