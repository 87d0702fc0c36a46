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

// The programs under test: the POSIX build, or the Windows build run under
// wine (SCHED_WINE_RUN, the wrapper of its build tree).
#ifdef SCHED_WINE_RUN
constexpr bool kWindowsTarget = true;
#else
constexpr bool kWindowsTarget = false;
#endif

// Skips a case that cannot apply to the Windows build, saying why.
#define SKIP_ON_WINDOWS(why) \
  if (kWindowsTarget) GTEST_SKIP() << "not on Windows: " << why

// A path of this machine as the program under test names it: itself, or on
// Windows its name on wine's drive Z: ("Z:\\tmp\\x").
std::string TargetPath(const std::string& path);

// A program's file name on the system under test ("prog", or "prog.exe").
std::string ProgramName(const std::string& base);

// What a recorder (SchedulerDir::WriteRecorder) records for these words:
// one a line on POSIX, on Windows joined by blanks on one line; then the
// lines that follow them.
std::string Recorded(const std::vector<std::string>& words, const std::vector<std::string>& then);

// The switch the interpreter is given before a command text: "-c", or "/c".
const char* InterpreterSwitch();

// A PATH of these directories, in the target's form, before the system's own.
std::string SearchPath(const std::vector<std::string>& dirs);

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


// Options of a run that logs to log.txt and may take 20 seconds.
inline RunOptions LoggedRun() {
  RunOptions o;
  o.timeoutSeconds = 20;
  o.args = {"log.txt"};
  return o;
}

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
  std::string executable() const { return dir_ / ProgramName("sched"); }

  void Write(const std::string& name, const std::string& bytes, unsigned mode = 0644) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void SetMode(const std::string& name, unsigned mode) const;  // chmod; aborts on failure
  unsigned Mode(const std::string& name) const;                // permission bits, 07777
  void MakeDirectory(const std::string& name, unsigned mode = 0755) const;

  // Writes the program `name` (ProgramName) into this directory: it makes
  // the file `started` (if named), waits for `waitFor` (if named), pauses
  // `pause` milliseconds, then records into `record`, which appears whole,
  // its words and its current directory, and "semaphore" when `semaphore`
  // exists then; last it makes the file `then` (if named). POSIX: a shell
  // script recording argv, one word a line. Windows: the recorder program,
  // recording its command line as the system gave it, on one line.
  struct Recording {
    std::string semaphore;
    std::string started;
    std::string waitFor;
    int pause;
    std::string then;
  };
  void WriteRecorder(const std::string& name, const std::string& record, const Recording& how) const;
  void WriteRecorder(const std::string& name, const std::string& record) const {
    WriteRecorder(name, record, {"", "", "", 0, ""});
  }

  // The scheduler's directory as its programs see it: links resolved, in
  // the target's own form.
  std::string Home() const;

  // Runs the copy and waits for it.
  RunResult Run(const RunOptions& options = {}) const;

  // Windows: runs the batch file `script` (a path of this machine) through
  // cmd.exe /c with o.args, as Run runs the scheduler.
  RunResult RunScript(const RunOptions& options, const std::string& script) const;

  // sched-check, copied beside the scheduler on first use (so both find the
  // same events.shd by default), run as Run runs the scheduler (a launcher
  // given, such as setpriv, starts it too).
  std::string checker() const { return dir_ / ProgramName("sched-check"); }
  RunResult RunCheck(const RunOptions& options = {}) const;

 private:
  RunResult RunProgram(const RunOptions& o, std::string exe) const;

  TempDir dir_;
  TempDir elsewhere_;  // the default current directory of a run
};
