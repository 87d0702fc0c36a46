// Actions on the Windows build, in Windows's own terms: the program search
// (a bare name never runs; .com, .exe, .cmd, .bat in this order; the current
// directory, then PATH), batch files run by the real cmd.exe, exit codes.
// The recorder program stands in for the started programs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/entries.h"
#include "e2e/harness.h"

namespace {

TEST(WindowsProgramSearch, FirstFileFoundInTheFirstPlaceWins) {
  struct File {
    const char* place;  // "here", "p1" or "p2"
    const char* name;
    bool directory = false;
  };
  struct Case {
    const char* what;
    std::string action;
    std::vector<File> files;
    std::string started;  // "place/name" of the one that ran; "" none
  };
  const Case cases[] = {
      {"a bare name never runs", "@job w1", {{"here", "job"}, {"here", "job.exe"}}, "here/job.exe"},
      {".com before .exe", "@job w1", {{"here", "job.com"}, {"here", "job.exe"}}, "here/job.com"},
      {"a name with an extension as it is", "@job.x w1", {{"here", "job.x"}, {"here", "job.x.exe"}}, "here/job.x"},
      {"here before PATH", "@job w1", {{"p1", "job.com"}, {"here", "job.exe"}}, "here/job.exe"},
      {"a place before the next", "@job w1", {{"p1", "job.exe"}, {"p2", "job.com"}}, "p1/job.exe"},
      {"PATH in order", "@job w1", {{"p2", "job.exe"}}, "p2/job.exe"},
      {"a directory is passed over", "@job w1", {{"here", "job.exe", true}, {"p1", "job.exe"}}, "p1/job.exe"},
      {"a drive letter names one place", "@Z:job w1", {{"p1", "job.exe"}}, ""},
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
      if (f.directory) {
        dir.MakeDirectory(f.name);
        continue;
      }
      WriteFile(path, ReadFile(SCHED_WINDOWS_RECORDER), 0755);
      WriteFile(path + ".cfg", "record " + TargetPath(dir / "rec") + "\nsay " + f.place + "/" + f.name + "\n");
    }
    dir.Write("events.shd", Entry(2, "nul", "nul", c.action));
    RunOptions o = LoggedRun();
    o.env["PATH"] = SearchPath({p1.path(), p2.path()});
    RunResult r = dir.Run(o);
    std::string program = c.action.substr(1, c.action.find(' ') - 1);
    if (c.started.empty()) {
      EXPECT_FALSE(dir.Exists("rec"));
      EXPECT_EQ(r.out, kStamp + c.action + "\r\nCan't execute " + program + "!\r\n");
    } else {
      EXPECT_EQ(dir.Read("rec"), Recorded({program, "w1"}, {dir.Home(), c.started}));
      EXPECT_EQ(r.out, kStamp + c.action + "\r\n");
    }
  }
}

// A .cmd or .bat found is run by cmd.exe with "/c", its path as found and
// the words; without COMSPEC given, wine's own cmd.exe.
TEST(WindowsProgramSearch, BatchFilesRunThroughCmd) {
  SchedulerDir dir;
  TempDir p;
  dir.Write("job.bat", "@echo %0 %*>ran-bat.txt\r\n");
  WriteFile(p / "other.cmd", "@echo %0 %*>ran-cmd.txt\r\n");
  dir.Write("events.shd", Entry(1, "nul", "nul", "@job  w1\tw2") + Entry(2, "nul", "nul", "^other x"));
  RunOptions o = LoggedRun();
  o.env["PATH"] = SearchPath({p.path()});
  RunResult r = dir.Run(o);
  EXPECT_EQ(dir.Read("ran-bat.txt"), "job.bat w1 w2\r\n");
  // Detached: it writes in its own time.
  for (int i = 0; i < 400 && !dir.Exists("ran-cmd.txt"); ++i) usleep(25000);
  EXPECT_EQ(dir.Read("ran-cmd.txt"), TargetPath(p.path()) + "\\other.cmd x\r\n");
  EXPECT_EQ(r.out, kStamp + std::string("@job  w1\tw2\r\n") + kStamp + "^other x\r\n");
  EXPECT_EQ(r.exitCode, 0);
}

// Exit codes of programs and of the scheduler come through whole.
TEST(WindowsActions, ExitCodeEntryEndsTheRunWithItsCode) {
  for (int code : {1, 7, 254}) {
    SCOPED_TRACE(code);
    SchedulerDir dir;
    dir.Write("events.shd", Entry(1, "nul", "nul", "?" + std::to_string(code)));
    RunResult r = dir.Run(LoggedRun());
    EXPECT_EQ(r.exitCode, code);
  }
}

}  // namespace
