// The scheduler's entry and main loop: settle in the executable's own
// directory, open the log, then run cycles until nothing is due (0), a '?'
// entry runs (its exit code) or the schedule cannot be read or written (255).
#pragma once

// The whole run: argv[1], when given, is the log name; further arguments
// are ignored. Returns the exit code.
int RunScheduler(int argc, char** argv);
