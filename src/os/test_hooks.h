// Every hook by which a test puts something of its own in the place of the
// system: one line each on what it replaces. The programs never call them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/fault.h"

namespace os {

// The wall clock: CurrentDateTime() reads `source`; nullptr gives the real one back.
using ClockSource = DateTime (*)();
void SetClockSource(ClockSource source);

// Pauses: SleepMilliseconds() calls `sleeper`, for tests of what a run does, not when; nullptr: real ones.
using Sleeper = void (*)(int milliseconds);
void SetSleeperForTest(Sleeper sleeper);

// The console: both streams collected in memory (already CR LF); nullptrs give the real streams back.
void CaptureConsoleForTest(std::string* out, std::string* err);

// The user: EffectiveUser() says `uid` (the checks of a run as root, in a test that is not); kNoUserForTest: real.
constexpr unsigned kNoUserForTest = ~0u;
void SetEffectiveUserForTest(unsigned uid);

// The executable's place: OwnPath() says `path`, giving the scheduler another home; nullptr: the real one.
void SetOwnPathForTest(const char* path);

// The N-th call (1-based, counted from this call) to `op` fails with `error`;
// with `persistent` every call from the N-th on fails.
void FailCall(Op op, int nth, int error, bool persistent = false);
// The N-th call to Read or Write moves fewer bytes than asked (half, at least
// one fewer); with `persistent` every call from then on.
void ShortenCall(Op op, int nth, bool persistent = false);
// Removes every planned fault and sets every call count to 0.
void ClearFaults();
// Calls made to `op` since the last ClearFaults().
int CallsSeen(Op op);
// Starts since the last ClearFaults() that the system itself failed, none
// of them planned: the process for a program that was found, or a
// watcher's. A run that met one shows the machine, not the code.
int StartsFailed();

// From now on every change the os layer makes to files is appended to
// `journal` (nullptr stops it), in this process only: a child process made
// by forking keeps no journal.
void JournalFileEvents(std::vector<FileEvent>* journal);

}  // namespace os
