// Semaphore and condition files on the real executable: taking and
// releasing, a semaphore that is held elsewhere, the re-check that only sees
// directories, '?' entries, and an entry whose condition is its semaphore.
#include <gtest/gtest.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "decision/decision.h"
#include "e2e/entries.h"
#include "e2e/harness.h"

namespace {


bool HasTemporary(const std::string& dir) {
  for (const std::string& name : ListDirectory(dir))
    if (name.rfind("(zt", 0) == 0) return true;
  return false;
}

RunOptions Quick() {
  RunOptions o;
  o.args = {"log.txt"};
  o.timeoutSeconds = 30;
  return o;
}

// An entry whose condition is its own semaphore runs only while no one else runs it.
TEST(OwnSemaphoreAsCondition, RunsWhenFreeAndHoldsItMeanwhile) {
  SchedulerDir dir;
  dir.WriteRecorder("prog", dir / "rec", {"job.sem", "", "", 0, ""});
  const std::string line = Entry(2, "job.sem", "job.sem", "@prog");
  dir.Write("events.shd", line);
  RunResult r = dir.Run(Quick());
  EXPECT_EQ(dir.Read("rec"), "prog\n" + dir.Home() + "\nsemaphore\n");
  EXPECT_FALSE(dir.Exists("job.sem"));
  EXPECT_FALSE(HasTemporary(dir.path()));
  EXPECT_EQ(dir.Read("events.shd"), Done(2, "job.sem", "job.sem", "@prog"));
  EXPECT_EQ(r.out, kStamp + std::string("@prog\r\n"));
  EXPECT_EQ(r.exitCode, 0);
}

// The condition names the semaphore's file another way: it is still the
// entry's own, and the entry runs (it used to give it up ten times, then be
// passed over).
TEST(OwnSemaphoreAsCondition, NamedAnotherWay) {
  const std::string other = kWindowsTarget ? ".\\JOB.sem" : "./job.sem";
  SchedulerDir dir;
  dir.WriteRecorder("prog", dir / "rec", {"job.sem", "", "", 0, ""});
  dir.Write("events.shd", Entry(2, "job.sem", other, "@prog"));
  RunResult r = dir.Run(Quick());
  EXPECT_EQ(dir.Read("rec"), Recorded({"prog"}, {dir.Home(), "semaphore"}));
  EXPECT_FALSE(dir.Exists("job.sem"));
  EXPECT_EQ(dir.Read("events.shd"), Done(2, "job.sem", other, "@prog"));
  EXPECT_EQ(r.out, kStamp + std::string("@prog\r\n"));
}

TEST(OwnSemaphoreAsCondition, PassedOverInTheScanWhileHeld) {
  SchedulerDir dir;
  dir.WriteRecorder("prog", dir / "rec");
  dir.Write("job.sem", "held");
  const std::string line = Entry(2, "job.sem", "job.sem", "@prog");
  dir.Write("events.shd", line);
  RunResult r = dir.Run(Quick());
  EXPECT_EQ(r.out, "");  // nothing due: not even a "Can't create semaphore"
  EXPECT_EQ(dir.Read("events.shd"), line);
  EXPECT_EQ(dir.Read("job.sem"), "held");
  EXPECT_FALSE(dir.Exists("rec"));
  EXPECT_EQ(r.exitCode, 0);
}

// A semaphore held by somebody else is reported in every cycle that tries
// it; after a bounded number of such cycles the entry is left for the next
// run, and the other due entries run.
TEST(HeldSemaphore, ReportedThenPassedOverWhileOthersRun) {
  SchedulerDir dir;
  dir.MakeDirectory("locks");
  dir.Write("locks/busy.sem", "held");
  dir.WriteRecorder("prog", dir / "rec");
  dir.WriteRecorder("other", dir / "rec-other");
  const std::string held = Entry(1, "locks/busy.sem", "nul", "@prog");
  dir.Write("events.shd", held + Entry(2, "nul", "nul", "@./other"));
  RunResult r = dir.Run(Quick());
  std::string expected;
  for (int i = 0; i < kStalledCyclesBeforePassingOver; ++i)
    expected += kStamp + std::string("Can't create semaphore locks/busy.sem!\r\n");
  expected += kStamp + std::string("Passing over @prog until the next run!\r\n");
  expected += kStamp + std::string("@./other\r\n");
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(dir.Read("log.txt"), expected);
  EXPECT_EQ(dir.Read("locks/busy.sem"), "held");
  EXPECT_EQ(ListDirectory(dir / "locks"), std::set<std::string>{"busy.sem"});  // every temporary went again
  EXPECT_EQ(dir.Read("events.shd"), held + Done(2, "nul", "nul", "@./other"));
  EXPECT_FALSE(dir.Exists("rec"));
  EXPECT_TRUE(dir.Exists("rec-other"));
  EXPECT_EQ(r.exitCode, 0);
}

// The scan's pattern test does not see a directory; the exact re-check does.
// The entry takes its semaphore and gives it up again without a report, cycle
// after cycle, until it is passed over.
TEST(DirectoryCondition, SemaphoreGivenUpSilentlyThenPassedOver) {
  SchedulerDir dir;
  dir.MakeDirectory("cdir");
  dir.WriteRecorder("prog", dir / "rec");
  dir.WriteRecorder("other", dir / "rec-other");
  const std::string held = Entry(1, "cd.sem", "cdir", "@prog");
  dir.Write("events.shd", held + Entry(2, "nul", "nul", "@./other"));
  RunResult r = dir.Run(Quick());
  std::string expected = kStamp + std::string("Passing over @prog until the next run!\r\n") + kStamp + "@./other\r\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(dir.Read("log.txt"), expected);
  EXPECT_FALSE(dir.Exists("cd.sem"));
  EXPECT_FALSE(HasTemporary(dir.path()));
  EXPECT_EQ(dir.Read("events.shd"), held + Done(2, "nul", "nul", "@./other"));
  EXPECT_FALSE(dir.Exists("rec"));
  EXPECT_TRUE(dir.Exists("rec-other"));
  EXPECT_EQ(r.exitCode, 0);
}

// The caller of a '?' entry finds its semaphore and deletes it when done.
TEST(ExitCodeEntry, LeavesItsSemaphore) {
  SchedulerDir dir;
  dir.WriteRecorder("other", dir / "rec-other");
  const std::string later = Entry(2, "nul", "nul", "@./other");
  dir.Write("events.shd", Entry(1, "q.sem", "nul", "?7") + later);
  RunResult r = dir.Run(Quick());
  EXPECT_EQ(r.exitCode, 7);
  // Its record says so: no later run breaks it.
  std::string record = dir.Read("q.sem");
  EXPECT_EQ(record.rfind("sched semaphore for the caller\nhost ", 0), 0u) << record;
  EXPECT_FALSE(HasTemporary(dir.path()));
  EXPECT_EQ(dir.Read("events.shd"), Done(1, "q.sem", "nul", "?7") + later);
  EXPECT_EQ(r.out, kStamp + std::string("?7\r\n"));
  EXPECT_FALSE(dir.Exists("rec-other"));
}

}  // namespace
