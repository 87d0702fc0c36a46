// A run that ends while a watched detached action is finishing must not end
// between that action's end and the deletion of its semaphore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

TEST(WatcherAtEndOfRun, SemaphoreOfTheActionTheLastWaitCollectsIsDeleted) {
  // Windows has no sleep program: the recorder pauses as long.
  const std::vector<std::string> actions = kWindowsTarget ? std::vector<std::string>{"^sleeper", "&sleeper"}
                                                          : std::vector<std::string>{"^/bin/sleep 0.05", "&sleep 0.05"};
  for (const std::string& action : actions) {
    for (int round = 0; round < 15; ++round) {
      SchedulerDir dir;
      if (kWindowsTarget) dir.WriteRecorder("sleeper", dir / "rec", {"", "", "", 50, ""});
      dir.Write("events.shd", "1.5.1980 09:00 1.00:00 w.sem w.sem " + action + "\r\n");
      RunResult r = dir.Run();
      ASSERT_EQ(r.exitCode, 0) << r.out;
      // The scheduler has ended: its one wait collected the action's end.
      ASSERT_FALSE(dir.Exists("w.sem")) << action << ", round " << round;
    }
  }
}
