// Runs a copy of the real scheduler in a fresh directory with the clock
// frozen by libfaketime, and collects its exit code and its two streams.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/faketime.h"
#include "support/temp_dir.h"

struct RunResult {
  int exitCode = -1;  // 128 + signal when killed
  std::string out;    // standard output, bytes as written
  std::string err;    // standard error
};

struct RunOptions {
  std::string clock = "1980-05-03 09:12:30";  // local time, TZ=UTC
  std::vector<std::string> args;               // after argv[0]
  std::map<std::string, std::string> env;      // added to (or replacing) the base environment
  std::vector<std::string> unset;              // removed from the base environment
  std::string cwd;                             // default: a directory other than the scheduler's
  int timeoutSeconds = 60;
  // A program and its arguments that start the scheduler, which follows with
  // its own arguments (e.g. setpriv); empty: the scheduler is started itself.
  std::vector<std::string> launcher;
  // RLIMIT_FSIZE of the run in bytes, with SIGXFSZ ignored, so a write past
  // it comes up short as on a full disk; negative: no limit.
  long long fileSizeLimit = -1;
  // The scheduler leads a process group of its own (its id), as a job in a
  // terminal does, so a test can signal the group without signalling itself.
  bool ownProcessGroup = false;
  // Runs on a thread of its own while the scheduler runs, given its id; the
  // run is collected only once it has returned, so the id is still the
  // scheduler's (or its unreaped remains') while it acts on it.
  std::function<void(pid_t)> whileRunning;
};


// Fills *launcher with a RunOptions::launcher under which the scheduler cannot
// open a file its permission bits forbid, also when the tests run as root
// (whose CAP_DAC_OVERRIDE opens any file): empty when not root. False, with
// the reason in *why, when no such launcher can be had here.
bool WithoutFileOverride(std::vector<std::string>* launcher, std::string* why);

// Polls `done` until it is true (true) or `seconds` have passed (false).
bool WaitUntil(const std::function<bool()>& done, double seconds = 10);

// Schedule comment lines of exactly `size` bytes in all (at least 3, or 0),
// each ended by CR LF and short enough to be read as one line.
std::string CommentLines(size_t size, char fill = 'x');

class SchedulerDir {
 public:
  SchedulerDir();  // copies the scheduler into a new temporary directory

  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  std::string executable() const { return dir_ / "sched"; }

  void Write(const std::string& name, const std::string& bytes, unsigned mode = 0644) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void SetMode(const std::string& name, unsigned mode) const;  // chmod; aborts on failure
  unsigned Mode(const std::string& name) const;                // permission bits, 07777
  void MakeDirectory(const std::string& name, unsigned mode = 0755) const;

  // Runs the copy and waits for it.
  RunResult Run(const RunOptions& options = {}) const;

  // sched-check, copied beside the scheduler on first use (so both find the
  // same events.shd by default), run as Run runs the scheduler.
  std::string checker() const { return dir_ / "sched-check"; }
  RunResult RunCheck(const RunOptions& options = {}) const;

 private:
  TempDir dir_;
  TempDir elsewhere_;  // the default current directory of a run
};
