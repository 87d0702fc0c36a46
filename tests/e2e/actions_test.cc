// Actions on the real executable: how each mode starts its program, what the
// program sees (argv, current directory), waiting, start failures, the
// program search, environment expansion and the way home.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/entries.h"
#include "e2e/harness.h"

namespace {


// A program that writes its argv ($0, the path it was started by, first),
// one word a line, then its current directory, to `record`, which appears
// whole. `before` runs first; `extra` may add lines to "$part".
std::string Recorder(const std::string& record, const std::string& before = "", const std::string& extra = "") {
  return "#!/bin/sh\n" + before + "part='" + record + ".part'\n" +
         "printf '%s\\n' \"$0\" \"$@\" >\"$part\"\n"
         "pwd -P >>\"$part\"\n" +
         extra + "mv \"$part\" '" + record + "'\n";
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Reads a record once it is there (a detached program writes it in its own time).
std::string AwaitRecord(const SchedulerDir& dir, const std::string& name) {
  WaitUntil([&] { return dir.Exists(name); });
  return dir.Read(name);
}

// Keeps the scheduler in a waited action until the test writes "open":
// a scheduler that has nothing left to do waits for any child and may
// collect a watcher's child itself, ending before the watcher has done its work.
const char kGate[] = "@./gate";
void WriteGate(const SchedulerDir& dir) { dir.WriteRecorder("gate", dir / "gate.rec", {"", "", "open", 0, ""}); }

// Runs the scheduler while `beside` runs on a thread of its own.
RunResult RunBeside(const SchedulerDir& dir, const RunOptions& options, const std::function<void()>& beside) {
  std::thread t(beside);
  RunResult r = dir.Run(options);
  t.join();
  return r;
}

TEST(ProgramActions, StartWithTheWordsAsWritten) {
  struct Case {
    std::string command;  // after the mode character
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"prog -a *.dat", {"prog", "-a", "*.dat"}},  // no globbing, though a.dat exists
      {"prog -a ;weekly", {"prog", "-a"}},
      {"prog \t a\t\tb  \t", {"prog", "a", "b"}},
      {" \tprog x", {"prog", "x"}},
      {"prog \"a b\" 'c'", {"prog", "\"a", "b\"", "'c'"}},  // no quoting either
  };
  for (char mode : {'@', '^'}) {
    for (const Case& c : cases) {
      std::string action = mode + c.command;
      SCOPED_TRACE(action);
      SchedulerDir dir;
      dir.WriteRecorder("prog", dir / "rec");
      dir.Write("a.dat", "");
      dir.Write("events.shd", Entry(2, "nul", "nul", action));
      RunResult r = dir.Run(LoggedRun());
      EXPECT_EQ(AwaitRecord(dir, "rec"), Recorded(c.words, {dir.Home()}));
      EXPECT_EQ(r.out, kStamp + action + "\r\n");
      EXPECT_EQ(dir.Read("events.shd"), Done(2, "nul", "nul", action));
      EXPECT_EQ(r.exitCode, 0);
    }
  }
}

// A first word in quotes names the program, blanks and all: the words after
// it are split as ever (on Windows the program's C runtime reads their
// quotes in the command line it gets).
TEST(ProgramActions, AQuotedFirstWordNamesAProgramWithBlanks) {
  for (char mode : {'@', '^'}) {
    std::string action = mode + std::string("\"my tools/prog\" a \"b c\"");
    SCOPED_TRACE(action);
    SchedulerDir dir;
    dir.MakeDirectory("my tools");
    dir.WriteRecorder("my tools/prog", dir / "rec");
    dir.Write("events.shd", Entry(2, "nul", "nul", action));
    RunResult r = dir.Run(LoggedRun());
    EXPECT_EQ(AwaitRecord(dir, "rec"), kWindowsTarget ? "\"my tools/prog\" a \"b c\"\n" + dir.Home() + "\n"
                                                      : Lines({"my tools/prog", "a", "\"b", "c\"", dir.Home()}));
    EXPECT_EQ(r.out, kStamp + action + "\r\n");
    EXPECT_EQ(r.exitCode, 0);
  }
}

// The next entry runs only after a waited action has ended, and while a
// detached one still runs.
TEST(ActionModes, WaitedOrNot) {
  struct Case {
    std::string action;
    bool waited;
  };
  // cmd.exe takes a '/' for a switch: the interpreter is given a backslash there.
  const std::string shellHold = kWindowsTarget ? ".\\hold" : "./hold";
  const Case cases[] = {{"!" + shellHold, true}, {"@./hold", true}, {"&" + shellHold, false}, {"^./hold", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SchedulerDir dir;
    // A waited hold ends by itself; a detached one only once the probe has
    // run. The probe records "semaphore" if the hold has ended.
    dir.WriteRecorder("hold", dir / "hold.rec", {"", "", c.waited ? "" : "go", c.waited ? 200 : 0, "ended"});
    dir.WriteRecorder("probe", dir / "probe.rec", {"ended", "", "", 0, "go"});
    dir.Write("events.shd", Entry(1, "nul", "nul", c.action) + Entry(2, "nul", "nul", "@./probe"));
    RunResult r = dir.Run(LoggedRun());
    std::vector<std::string> seen = {dir.Home()};
    if (c.waited) seen.push_back("semaphore");
    EXPECT_EQ(dir.Read("probe.rec"), Recorded({"./probe"}, seen));
    EXPECT_TRUE(WaitUntil([&] { return dir.Exists("ended"); }));
    EXPECT_EQ(r.out, kStamp + c.action + "\r\n" + kStamp + "@./probe\r\n");
    EXPECT_EQ(r.exitCode, 0);
  }
}

// With COMSPEC naming a recorder, what the interpreter is given.
TEST(ShellActions, InterpreterGetsDashCAndTheText) {
  struct Case {
    std::string action;
    std::string text;
  };
  const Case cases[] = {
      {"!copy a  b >nul", "copy a  b >nul"},
      {"!copy a b ;note", "copy a b "},  // cut at the ';', nothing more
      {"&backup.cmd \tall", "backup.cmd \tall"},  // without a semaphore: the text as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SchedulerDir dir;
    std::string shell = TargetPath(dir / ProgramName("shell"));
    dir.WriteRecorder("shell", dir / "rec");
    dir.Write("events.shd", Entry(2, "nul", "nul", c.action));
    RunOptions o = LoggedRun();
    o.env["COMSPEC"] = shell;
    RunResult r = dir.Run(o);
    EXPECT_EQ(AwaitRecord(dir, "rec"), Recorded({shell, InterpreterSwitch(), c.text}, {dir.Home()}));
    EXPECT_EQ(r.out, kStamp + c.action + "\r\n");
    EXPECT_EQ(r.exitCode, 0);
  }
}

TEST(ShellActions, WithoutComspecShRunsTheCommand) {
  SchedulerDir dir;
  TempDir elsewhere;
  dir.Write("events.shd", Entry(1, "nul", "nul", "!echo hi >out.txt") + Entry(2, "nul", "nul", "!nosuch-command-x"));
  RunOptions o = LoggedRun();
  o.cwd = elsewhere.path();
  RunResult r = dir.Run(o);
  // cmd.exe's echo keeps the blank before the redirection, and ends in CR LF.
  EXPECT_EQ(dir.Read("out.txt"), kWindowsTarget ? "hi \r\n" : "hi\n");
  EXPECT_FALSE(FileExists(elsewhere / "out.txt"));
  // The shell's own complaint goes to the error stream; the scheduler tells its exit code.
  std::string events = std::string(kStamp) + "!echo hi >out.txt\r\n" + kStamp + "!nosuch-command-x\r\n" + kStamp +
                       "Exit code " + (kWindowsTarget ? "9009" : "127") + " from !nosuch-command-x\r\n";
  EXPECT_EQ(r.out, events);
  EXPECT_EQ(dir.Read("log.txt"), events);
  EXPECT_EQ(r.exitCode, 0);
}

// A detached action with a semaphore: the program records, while it still
// runs, whether the semaphore is there; once it has ended the semaphore goes.
// It starts, then waits for the test, so a watcher that did not wait for its
// child would have deleted the semaphore before the program looks.
struct HeldRun {
  RunResult result;
  bool released = false;
};
HeldRun RunHeld(const SchedulerDir& dir, const RunOptions& o, const std::string& semaphore) {
  HeldRun h;
  h.result = RunBeside(dir, o, [&] {
    WaitUntil([&] { return dir.Exists("started"); });
    dir.Write("go", "");
    WaitUntil([&] { return dir.Exists("rec"); });
    h.released = WaitUntil([&] { return !dir.Exists(semaphore); });
    dir.Write("open", "");
  });
  return h;
}
void WriteHeldRecorder(const SchedulerDir& dir, const std::string& name, const std::string& semaphore) {
  dir.WriteRecorder(name, dir / "rec", {semaphore, "started", "go", 0, ""});
}

// The command reaches the interpreter as written, blanks and all, as it
// does without a semaphore.
TEST(ShellActions, WatcherPassesTheCommandAsWrittenAndHoldsTheSemaphoreWhileItRuns) {
  SchedulerDir dir;
  std::string shell = TargetPath(dir / ProgramName("shell"));
  WriteHeldRecorder(dir, "shell", "bk.sem");
  WriteGate(dir);
  const std::string action = "&backup.cmd  \tall";
  dir.Write("events.shd", Entry(1, "bk.sem", "nul", action) + Entry(2, "nul", "nul", kGate));
  RunOptions o = LoggedRun();
  o.env["COMSPEC"] = shell;
  HeldRun h = RunHeld(dir, o, "bk.sem");
  EXPECT_EQ(dir.Read("rec"), Recorded({shell, InterpreterSwitch(), "backup.cmd  \tall"}, {dir.Home(), "semaphore"}));
  EXPECT_TRUE(h.released);
  EXPECT_EQ(h.result.out, kStamp + action + "\r\n" + kStamp + kGate + "\r\n");
  EXPECT_EQ(dir.Read("events.shd"), Done(1, "bk.sem", "nul", action) + Done(2, "nul", "nul", kGate));
  EXPECT_EQ(h.result.exitCode, 0);
}

TEST(ProgramActions, WatcherHoldsTheSemaphoreWhileTheProgramRuns) {
  SchedulerDir dir;
  WriteHeldRecorder(dir, "prog", "p.sem");
  WriteGate(dir);
  dir.Write("events.shd", Entry(1, "p.sem", "nul", "^prog  a\tb") + Entry(2, "nul", "nul", kGate));
  HeldRun h = RunHeld(dir, LoggedRun(), "p.sem");
  EXPECT_EQ(dir.Read("rec"), Recorded({"prog", "a", "b"}, {dir.Home(), "semaphore"}));
  EXPECT_TRUE(h.released);
  EXPECT_EQ(h.result.exitCode, 0);
}

TEST(StartFailures, AreReportedOnConsoleAndLog) {
  struct Case {
    std::string action;
    std::string semaphore;
    std::string comspec;  // empty: unset
    std::string named;    // in the report
  };
  const Case cases[] = {
      {"@nosuch a", "nul", "", "nosuch"},
      {"@nosuch", "w.sem", "", "nosuch"},  // the semaphore goes all the same
      {"@plain", "nul", "", "plain"},      // not executable
      {"^nosuch a b", "nul", "", "nosuch"},
      {"@\"no such/x y\" a", "nul", "", "no such/x y"},  // the whole program name
      {"&run  it", "nul", "/nonexistent/shell", "run  it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SchedulerDir dir;
    dir.Write("plain", "#!/bin/sh\ntouch ran\n", 0644);
    dir.Write("events.shd", Entry(2, c.semaphore, "nul", c.action));
    RunOptions o = LoggedRun();
    if (!c.comspec.empty()) o.env["COMSPEC"] = c.comspec;
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.out, kStamp + c.action + "\r\nCan't execute " + c.named + "!\r\n");
    EXPECT_EQ(dir.Read("log.txt"), kStamp + c.action + "\r\n" + kStamp + "Can't execute " + c.named + "!\r\n");
    EXPECT_EQ(dir.Read("events.shd"), Done(2, c.semaphore, "nul", c.action));
    if (c.semaphore != "nul") {
      EXPECT_FALSE(dir.Exists(c.semaphore));
    }
    EXPECT_FALSE(dir.Exists("ran"));
    EXPECT_EQ(r.exitCode, 0);
  }
}

// A watcher whose start fails says nothing and gives the semaphore up.
TEST(StartFailures, WatcherSaysNothingAndReleasesTheSemaphore) {
  struct Case {
    std::string action;
    std::string comspec;
  };
  const Case cases[] = {{"^nosuch a", ""}, {"&run it", "/nonexistent/shell"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    SchedulerDir dir;
    WriteGate(dir);
    dir.Write("events.shd", Entry(1, "w.sem", "nul", c.action) + Entry(2, "nul", "nul", kGate));
    RunOptions o = LoggedRun();
    if (!c.comspec.empty()) o.env["COMSPEC"] = c.comspec;
    bool released = false;
    RunResult r = RunBeside(dir, o, [&] {
      // The gate runs once the watcher has been started.
      WaitUntil([&] { return dir.Read("events.shd").find(Done(1, "w.sem", "nul", c.action)) == 0; });
      released = WaitUntil([&] { return !dir.Exists("w.sem"); });
      dir.Write("open", "");
    });
    EXPECT_TRUE(released);
    std::string events = kStamp + c.action + "\r\n" + kStamp + kGate + "\r\n";
    EXPECT_EQ(r.out, events);
    EXPECT_EQ(dir.Read("log.txt"), events);
    EXPECT_EQ(r.exitCode, 0);
  }
}

// Which file '@job w1 w2' starts: the current directory (the scheduler's)
// before each PATH directory in turn, and in each place the bare name before
// .com, .exe, .cmd, .bat; a .cmd or .bat is run by the shell.
TEST(ProgramSearch, FirstStartableFileWins) {
  SKIP_ON_WINDOWS("the bare name, the executable bit and scripts are POSIX rules; actions_windows_test.cc has Windows's");
  struct File {
    const char* place;  // "here", "p1" or "p2"
    const char* name;
    unsigned mode;  // 0: a directory
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::string started;  // $0 of the program that ran; "p1/", "p2/" stand for those directories
  };
  const Case cases[] = {
      {"bare name first", {{"here", "job", 0755}, {"here", "job.exe", 0755}}, "job"},
      {".com before .exe", {{"here", "job.com", 0755}, {"here", "job.exe", 0755}}, "job.com"},
      {".exe before .cmd", {{"here", "job.exe", 0755}, {"here", "job.cmd", 0755}}, "job.exe"},
      {".cmd before .bat", {{"here", "job.cmd", 0755}, {"here", "job.bat", 0755}}, "./job.cmd"},
      {"here before PATH", {{"here", "job.bat", 0755}, {"p1", "job", 0755}}, "./job.bat"},
      {"a place before the next", {{"p1", "job.exe", 0755}, {"p2", "job", 0755}}, "p1/job.exe"},
      {"PATH in order", {{"p2", "job", 0755}}, "p2/job"},
      {"not executable is passed over", {{"here", "job", 0644}, {"here", "job.exe", 0755}}, "job.exe"},
      {"not executable, then PATH", {{"here", "job", 0644}, {"p1", "job", 0755}}, "p1/job"},
      {"a directory is passed over", {{"here", "job", 0}, {"p1", "job", 0755}}, "p1/job"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerDir dir;
    TempDir p1, p2;
    auto placeOf = [&](const std::string& place) {
      return place == "here" ? dir.path() : place == "p1" ? p1.path() : p2.path();
    };
    for (const File& f : c.files) {
      std::string path = placeOf(f.place) + "/" + f.name;
      if (f.mode == 0) ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      else WriteFile(path, Recorder(dir / "rec"), f.mode);
    }
    dir.Write("events.shd", Entry(2, "nul", "nul", "@job w1 w2"));
    RunOptions o = LoggedRun();
    const char* path = getenv("PATH");
    o.env["PATH"] = p1.path() + ":" + p2.path() + ":" + (path ? path : "/usr/bin:/bin");
    RunResult r = dir.Run(o);
    std::string started = c.started;
    if (started.rfind("p1/", 0) == 0) started = p1.path() + started.substr(2);
    if (started.rfind("p2/", 0) == 0) started = p2.path() + started.substr(2);
    EXPECT_EQ(dir.Read("rec"), Lines({started, "w1", "w2", RealPath(dir.path())}));
    EXPECT_EQ(r.out, kStamp + std::string("@job w1 w2\r\n"));
  }
}

// A .bat or .cmd found is handed to the interpreter with a path the shell
// will not look up again; it need only be readable.
TEST(ProgramSearch, BatchFilesGoToTheInterpreter) {
  struct Case {
    const char* name;
    bool onPath;
    std::string text;  // "P/" stands for the PATH directory
  };
  // Windows: the path as found, which cmd.exe looks up in the current
  // directory first.
  const Case cases[] = {{"job.bat", false, kWindowsTarget ? "job.bat w1 w2" : "./job.bat w1 w2"},
                        {"job.cmd", true, kWindowsTarget ? "P\\job.cmd w1 w2" : "P/job.cmd w1 w2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerDir dir;
    TempDir p;
    std::string shell = TargetPath(dir / ProgramName("shell"));
    dir.WriteRecorder("shell", dir / "rec");
    WriteFile((c.onPath ? p.path() : dir.path()) + "/" + c.name, "never run as a program\n", 0644);
    dir.Write("events.shd", Entry(2, "nul", "nul", "@job  w1\tw2"));
    RunOptions o = LoggedRun();
    o.env["COMSPEC"] = shell;
    o.env["PATH"] = SearchPath({p.path()});
    RunResult r = dir.Run(o);
    std::string text = c.text[0] == 'P' ? TargetPath(p.path()) + c.text.substr(1) : c.text;
    EXPECT_EQ(dir.Read("rec"), Recorded({shell, InterpreterSwitch(), text}, {dir.Home()}));
    EXPECT_EQ(r.out, kStamp + std::string("@job  w1\tw2\r\n"));
  }
}

// Started from elsewhere, every action runs in the scheduler's directory, and
// after each one (the first leaves for a subdirectory in its own process) the
// relative names of the next entries still mean files there.
TEST(ActionModes, EveryActionRunsAtHomeAndTheSchedulerStaysThere) {
  SchedulerDir dir;
  TempDir elsewhere;
  dir.MakeDirectory("sub");
  for (const char* name : {"bang", "at", "amp", "caret", "caret-sem", "amp-sem"})
    dir.WriteRecorder(name, dir / (std::string("rec-") + name));
  dir.WriteRecorder("last", dir / "rec-last", {"last.sem", "", "", 0, ""});
  // The interpreter's own commands: cmd.exe takes a '/' for a switch.
  const std::string up = kWindowsTarget ? "..\\bang" : "../bang";
  const std::string here = kWindowsTarget ? ".\\" : "./";
  const std::string touch = kWindowsTarget ? "type nul >inner" : "touch inner";
  dir.Write("events.shd", Entry(1, "nul", "nul", "!cd sub && " + touch + " && " + up) +
                              Entry(2, "nul", "nul", "@./at") + Entry(3, "nul", "nul", "&" + here + "amp") +
                              Entry(4, "nul", "nul", "^caret") + Entry(5, "c.sem", "nul", "^caret-sem") +
                              Entry(6, "a.sem", "nul", "&" + here + "amp-sem") + Entry(7, "last.sem", "nul", "@last x"));
  RunOptions o = LoggedRun();
  o.cwd = elsewhere.path();
  RunResult r = dir.Run(o);
  std::string home = dir.Home();
  EXPECT_TRUE(dir.Exists("sub/inner"));
  EXPECT_EQ(AwaitRecord(dir, "rec-bang"), Recorded({up}, {home + (kWindowsTarget ? "\\sub" : "/sub")}));
  EXPECT_EQ(AwaitRecord(dir, "rec-at"), Recorded({"./at"}, {home}));
  for (const char* name : {"amp", "caret", "caret-sem", "amp-sem"}) {
    std::string program = name[0] == 'a' ? here + name : name;
    EXPECT_EQ(AwaitRecord(dir, std::string("rec-") + name), Recorded({program}, {home})) << name;
  }
  // The last entry's semaphore was taken at home and seen there by its program.
  EXPECT_EQ(AwaitRecord(dir, "rec-last"), Recorded({"last", "x"}, {home, "semaphore"}));
  EXPECT_FALSE(dir.Exists("last.sem"));
  EXPECT_EQ(dir.Read("events.shd").substr(0, 1), ";");
  EXPECT_NE(dir.Read("log.txt").find("@last x"), std::string::npos);
  EXPECT_FALSE(FileExists(elsewhere / "log.txt"));
  EXPECT_FALSE(FileExists(elsewhere / "last.sem"));
  EXPECT_EQ(r.exitCode, 0);
}

// References expand twice in a command, once in a semaphore and a condition;
// the entry is written back as written, its names unexpanded.
TEST(Expansion, CommandTwiceSemaphoreAndConditionOnce) {
  SchedulerDir dir;
  dir.MakeDirectory("sub");
  dir.WriteRecorder("prog", dir / "rec", {"sub/job.sem", "", "", 0, ""});
  dir.Write("present.flag", "");
  const std::string action = "@prog %%A%% %B% 5%%%% %a% %UNSET%";
  const std::string held = "1.5.1980 03:00 0:00 nul %FLAG% @prog held\r\n";
  dir.Write("events.shd", "1.5.1980 02:00 1.00:00 %SEMDIR%/job.sem %COND%.flag " + action + "\r\n" + held);
  RunOptions o = LoggedRun();
  o.env["A"] = "alpha";
  o.env["B"] = "%A%";
  o.env["SEMDIR"] = "sub";
  o.env["COND"] = "absent";
  o.env["FLAG"] = "present.flag";
  RunResult r = dir.Run(o);
  // First pass: '%A% %A% 5%% alpha %UNSET%'; the second expands what the first made.
  EXPECT_EQ(dir.Read("rec"), Recorded({"prog", "alpha", "alpha", "5%", "alpha", "%UNSET%"}, {dir.Home(), "semaphore"}));
  EXPECT_EQ(dir.Read("events.shd"), "4.05.1980\t02:00\t1.00:00\t%SEMDIR%/job.sem\t%COND%.flag\t" + action + "\r\n" + held);
  EXPECT_EQ(r.out, kStamp + action + "\r\n");
  EXPECT_FALSE(dir.Exists("sub/job.sem"));
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
