// One daily entry, two days and 432 minutes overdue, whose condition is its
// own semaphore: taken, advanced to its first start after now, reported,
// run, released; the next cycle finds nothing due. From schedule line to
// exit code.
#include <gtest/gtest.h>

#include "e2e/harness.h"

TEST(OverdueDailyEntry, RunsOnceAndMovesToItsNextStart) {
  SchedulerDir dir;
  dir.Write("events.shd", "1.5.1980 02:00 1.00:00 job.sem job.sem @backup.exe /all\r\n");
  RunOptions o;
  o.args = {"log.txt"};
  RunResult r = dir.Run(o);
  EXPECT_EQ(dir.Read("events.shd"), "4.05.1980\t02:00\t1.00:00\tjob.sem\tjob.sem\t@backup.exe /all\r\n");
  EXPECT_EQ(r.out.substr(0, 37), "03.05.80 09:12:30  @backup.exe /all\r\n");
  EXPECT_EQ(dir.Read("log.txt").substr(0, 37), "03.05.80 09:12:30  @backup.exe /all\r\n");
  EXPECT_FALSE(dir.Exists("job.sem"));
  EXPECT_FALSE(dir.Exists("events.tmp"));
  EXPECT_EQ(r.exitCode, 0);
}
