// A run that ends while a watched detached action is finishing must not end
// between that action's end and the deletion of its semaphore.
#include <gtest/gtest.h>

#include "e2e/harness.h"

TEST(WatcherAtEndOfRun, SemaphoreOfTheActionTheLastWaitCollectsIsDeleted) {
  for (const char* action : {"^/bin/sleep 0.05", "&sleep 0.05"}) {
    for (int round = 0; round < 15; ++round) {
      SchedulerDir dir;
      dir.Write("events.shd", std::string("1.5.1980 09:00 1.00:00 w.sem w.sem ") + action + "\r\n");
      RunResult r = dir.Run();
      ASSERT_EQ(r.exitCode, 0) << r.out;
      // The scheduler has ended: its one wait collected the action's end.
      ASSERT_FALSE(dir.Exists("w.sem")) << action << ", round " << round;
    }
  }
}
