// A run ends when its work is done: it waits for no detached action, with
// or without a semaphore, and a watched action's semaphore still goes when
// its program ends, after the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/entries.h"
#include "e2e/harness.h"

TEST(DetachedActions, AreNotWaitedForAtTheEndOfTheRun) {
  struct Case {
    const char* action;
    const char* semaphore;
  };
  // cmd.exe takes a '/' for a switch.
  const char* shellJob = kWindowsTarget ? "&.\\job" : "&./job";
  const Case cases[] = {{"^./job", "nul"}, {shellJob, "nul"}, {"^./job", "j.sem"}, {shellJob, "j.sem"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.semaphore);
    SchedulerDir dir;
    // It ends only once the test says so, well after the run if the run
    // does not wait for it (a run that waited would end only after it).
    dir.WriteRecorder("job", dir / "job.rec", {"", "started", "go", 0, "done"});
    dir.Write("events.shd", Entry(9, c.semaphore, c.semaphore, c.action));
    RunOptions o;
    o.args = {"log.txt"};
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, kStamp + std::string(c.action) + "\r\n");
    EXPECT_FALSE(dir.Exists("done")) << "the run waited for its detached action";
    EXPECT_TRUE(WaitUntil([&] { return dir.Exists("started"); }));
    bool watched = std::string(c.semaphore) != "nul";
    if (watched) {
      EXPECT_TRUE(dir.Exists(c.semaphore)) << "released while its program runs";
    }
    dir.Write("go", "");
    EXPECT_TRUE(WaitUntil([&] { return dir.Exists("done"); }));
    if (watched) {
      EXPECT_TRUE(WaitUntil([&] { return !dir.Exists(c.semaphore); })) << "kept after its program ended";
    }
  }
}
