// Held programs, their watchers, the stop signals and how an ended process
// counts, on the real system.
#include "os/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "os/clock.h"
#include "os/environment.h"
#include "support/in_temp_dir.h"

namespace {

// sh -c SCRIPT, as a word list that lives as long as the object.
struct Shell {
  explicit Shell(const std::string& script) : text(script) {}
  char** words() {
    argv[0] = const_cast<char*>("/bin/sh");
    argv[1] = const_cast<char*>("-c");
    argv[2] = text.data();
    argv[3] = nullptr;
    return argv;
  }
  std::string text;
  char* argv[4];
};

class HeldProgramTest : public InTempDir {};

// The process named before the program runs is the program's own: its id
// is the one the program sees as its own.
TEST_F(HeldProgramTest, RunsOnlyOnceStartedAndInTheProcessItNamed) {
  Shell sh("echo $$ >pid.part && mv pid.part pid");
  os::HeldProgram held;
  ASSERT_EQ(os::HoldProgram("/bin/sh", sh.words(), false, false, nullptr, &held), 0);
  ASSERT_GT(held.pid, 0);
  os::SleepMilliseconds(100);
  EXPECT_FALSE(FileExists("pid"));
  EXPECT_TRUE(os::ProcessExists(static_cast<unsigned>(held.pid)));
  ASSERT_EQ(os::StartHeld(held, nullptr, 0), 0);
  os::WaitHeld(held);
  EXPECT_EQ(ReadFile("pid"), std::to_string(held.pid) + "\n");
  // Ended, not yet collected: its id is not free for another process.
  EXPECT_TRUE(os::ProcessExists(static_cast<unsigned>(held.pid)));
  int pid = held.pid;
  os::EndHeld(held);
  EXPECT_FALSE(os::ProcessExists(static_cast<unsigned>(pid)));
  EXPECT_EQ(held.pid, -1);
}

TEST_F(HeldProgramTest, GivenUpItNeverRuns) {
  for (bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "watched" : "unwatched");
    WriteFile("file", "record");
    Shell sh("touch ran");
    os::HeldProgram held;
    ASSERT_EQ(os::HoldProgram("/bin/sh", sh.words(), false, watched, "file", &held), 0);
    int pid = held.pid;
    os::EndHeld(held);
    os::SleepMilliseconds(100);
    EXPECT_FALSE(FileExists("ran"));
    EXPECT_EQ(ReadFile("file"), "record");  // only a program that ran gives it up
    EXPECT_FALSE(os::ProcessExists(static_cast<unsigned>(pid)));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing of ours left to collect
  }
}

TEST_F(HeldProgramTest, AProgramThatCannotStartEndsItsProcess) {
  char name[] = "no-such-program";
  char* words[] = {name, nullptr};
  os::HeldProgram held;
  ASSERT_EQ(os::HoldProgram(name, words, true, false, nullptr, &held), 0);
  int pid = held.pid;
  EXPECT_EQ(os::StartHeld(held, nullptr, 0), -1);
  EXPECT_FALSE(os::ProcessExists(static_cast<unsigned>(pid)));
}

// The watcher removes the file once the program has ended, and only while
// it still holds the record it was given; a program that cannot start
// gives it up at once.
TEST_F(HeldProgramTest, WatcherRemovesTheFileOnlyIfItIsStillTheRecord) {
  struct Case {
    const char* what;
    const char* program;
    const char* script;   // run by the program: may change the file
    bool removed;
  };
  const Case cases[] = {
      {"the program ended", "/bin/sh", "touch ran", true},
      {"the file was taken afresh meanwhile", "/bin/sh", "echo other >file; touch ran", false},
      {"the program cannot start", "no-such-program", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("file", "record");
    unlink("ran");
    Shell sh(c.script);
    char** words = sh.words();
    words[0] = const_cast<char*>(c.program);
    os::HeldProgram held;
    ASSERT_EQ(os::HoldProgram(c.program, words, true, true, "file", &held), 0);
    ASSERT_GT(held.watcher, 0);
    EXPECT_NE(held.watcher, held.pid);
    EXPECT_EQ(ReadFile("/proc/" + std::to_string(held.watcher) + "/comm"), "sched-watcher\n");
    int watcher = held.watcher;
    ASSERT_EQ(os::StartHeld(held, "record", 6), 0);
    os::EndHeld(held);  // a started, watched program is its watcher's
    int status = 0;
    ASSERT_EQ(waitpid(watcher, &status, 0), watcher);
    EXPECT_EQ(FileExists("file"), !c.removed);
    EXPECT_EQ(FileExists("ran"), c.program[0] == '/');
  }
}

// Signals the run may be stopped by are noted, SIGTERM and SIGHUP passed on
// to the waited-for program, and the last wait ends on them.
class StopSignalTest : public InTempDir {
 protected:
  void TearDown() override {
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    InTempDir::TearDown();
  }
};

TEST_F(StopSignalTest, NotedAndPassedOnToTheWaitedProgram) {
  os::CatchStopSignals();
  EXPECT_EQ(os::StopSignal(), 0);
  // The program asks for SIGTERM to be sent to its parent, the waiting
  // scheduler, and ends only when it comes back to it.
  Shell sh("trap 'echo passed >got; exit 3' TERM; kill -TERM $PPID; i=0; while [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done");
  EXPECT_EQ(os::StartProgram(os::StartMode::Wait, "/bin/sh", sh.words(), false), 3);
  EXPECT_EQ(ReadFile("got"), "passed\n");
  EXPECT_EQ(os::StopSignal(), SIGTERM);
  raise(SIGINT);  // the first one is the one told
  EXPECT_EQ(os::StopSignal(), SIGTERM);
  os::CatchStopSignals();
  EXPECT_EQ(os::StopSignal(), 0);
}

TEST_F(StopSignalTest, TheLastWaitEndsOnOne) {
  os::CatchStopSignals();
  EXPECT_EQ(os::WaitAnyChild(), -1);  // no child
  Shell sh("sleep 5");
  int pid = os::StartProgram(os::StartMode::Detached, "/bin/sh", sh.words(), false);
  ASSERT_GT(pid, 0);
  kill(getpid(), SIGHUP);
  EXPECT_EQ(os::WaitAnyChild(), 0);
  kill(pid, SIGKILL);
  os::CatchStopSignals();
  EXPECT_EQ(os::WaitAnyChild(), pid);
}

TEST(ProcessExists, AnEndedProcessCountsUntilCollectedUnlessOrphaned) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(os::ProcessExists(static_cast<unsigned>(child)));  // its parent may still act on its end
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(os::ProcessExists(static_cast<unsigned>(child)));

  // A grandchild left to init: whether init collects it or not, it is gone.
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  pid_t middle = fork();
  if (middle == 0) {
    pid_t orphan = fork();
    if (orphan == 0) {
      usleep(20000);  // ends after its parent
      _exit(0);
    }
    (void)!write(ids[1], &orphan, sizeof orphan);
    _exit(0);
  }
  pid_t orphan = 0;
  ASSERT_EQ(read(ids[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(ids[0]);
  close(ids[1]);
  waitpid(middle, nullptr, 0);
  for (int i = 0; i < 200 && os::ProcessExists(static_cast<unsigned>(orphan)); ++i) os::SleepMilliseconds(5);
  EXPECT_FALSE(os::ProcessExists(static_cast<unsigned>(orphan)));
}

}  // namespace
