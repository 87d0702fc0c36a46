// Runs the scheduler's whole run in the test's own process, as if its
// executable stood in `home`, under a test clock and with the console
// captured, as a calling batch file would: again while it ends with
// `again` (a '?' entry's code). Returns once every child it left (a
// detached action's watcher) has ended.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "cycle/cycle.h"
#include "os/clock.h"
#include "os/console.h"
#include "os/environment.h"
#include "os/process.h"
#include "os/test_hooks.h"

struct InProcessRun {
  std::vector<int> codes;  // per invocation
  std::string console;     // both streams
};

// `arm` runs right before the first invocation (to plan faults, or start a
// journal); `afterRuns` right after the last, before the children are waited for.
inline InProcessRun RunInProcess(const std::string& home, os::ClockSource clock, int again,
                                 const std::function<void()>& arm = {}, const std::function<void()>& afterRuns = {}) {
  std::string own = home + "/sched";
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  std::string out, err;
  os::SetOwnPathForTest(own.c_str());
  os::CaptureConsoleForTest(&out, &err);
  os::SetClockSource(clock);
  if (arm) arm();
  InProcessRun r;
  char name[] = "sched", log[] = "log.txt";
  char* argv[] = {name, log, nullptr};
  do r.codes.push_back(RunScheduler(2, argv));
  while (r.codes.back() == again && r.codes.size() < 3);
  if (afterRuns) afterRuns();
  while (os::WaitAnyChild() > 0) {
  }
  os::SetClockSource(nullptr);
  os::CaptureConsoleForTest(nullptr, nullptr);
  os::SetOwnPathForTest(nullptr);
  if (cwd[0] && chdir(cwd) != 0) r.codes.push_back(-1);
  r.console = out + err;
  return r;
}
