// What the stress drivers share: starting copies of the real scheduler under
// a frozen clock, ending them by their id, and reading schedule lines back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/faketime.h"
#include "support/temp_dir.h"

namespace stress {


// The frozen clock of the drivers: 3 May 1980 09:12:30 UTC plus whole minutes,
// as FAKETIME takes it.
std::string ClockAt(int minutesAfterBase);

// Minutes of a start in the scheduler's 365-day calendar, and back to the
// "D.MM.YYYY\tHH:MM" the entry writer puts at the front of a line.
int64_t StartMinutes(unsigned day, unsigned month, unsigned year, unsigned hour, unsigned minute);
std::string FormatStart(int64_t minutes);
int64_t BaseMinutes();  // the minute of ClockAt(0)

// A written entry line split at its first two tabs; `rest` is everything from
// the period on, line end included. False when the line has not that shape.
struct EntryLine {
  bool commented = false;  // the writer's leading ';'
  int64_t start = 0;
  std::string rest;
};
bool SplitEntry(const std::string& line, EntryLine* out);

// Starts `exe` in `cwd` with the clock frozen at `clock` and `env` added,
// standard output and error into `outPath` (or nowhere when empty): its id, or -1.
// `shareClockState` as in FrozenClockEnvironment.
pid_t StartScheduler(const std::string& exe, const std::string& clock, const std::string& cwd,
                     const std::map<std::string, std::string>& env, const std::string& outPath,
                     bool shareClockState = true);

// Exit code (128 + signal when killed), or -1 when the process has not ended
// within `timeoutMs` (it is killed then). 0 ms polls once.
int WaitFor(pid_t pid, int timeoutMs);

// SIGKILL, collect, and remove what libfaketime leaves for a killed process.
int KillAndCollect(pid_t pid);
void ForgetFakeTime(pid_t pid);

// The run never got to the scheduler: libfaketime found the shared memory
// name of its process id taken (left by some earlier process with that id
// that was killed) and ended it with 1. The pair is removed; the run may be
// started again.
bool FakeTimeClashed(pid_t pid, int code, const std::string& output);

// Whole-file helpers. ReadWhole reports the errno of a failed open or read.
bool ReadWhole(const std::string& path, std::string* out, int* error);
std::string ReadOrEmpty(const std::string& path);
// Written to `path`, flushed to the disk; aborts on failure.
void WriteWhole(const std::string& path, const std::string& bytes, unsigned mode = 0644);
bool Exists(const std::string& path);

int64_t MonotonicMs();
void SleepMs(int ms);

// A number from the environment, or `fallback`.
long EnvNumber(const char* name, long fallback);

}  // namespace stress
