// The scheduler's entry and main loop: settle in the executable's own
// directory, open the log, then run cycles until nothing is due (0), a '?'
// entry runs (its exit code) or the schedule cannot be read or written (255).
#pragma once

constexpr int kFailureExit = 255;

// Cycles that take or give up a semaphore without running anything pause
// this long before the next, and an entry that makes no progress this many
// cycles in a row is passed over for the rest of the run, so the run ends.
constexpr int kStalledPauseMilliseconds = 500;
constexpr int kStalledCyclesBeforePassingOver = 10;

// The whole run: argv[1], when given, is the log name; further arguments
// are ignored. Returns the exit code.
int RunScheduler(int argc, char** argv);
