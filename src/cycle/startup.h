// Start-up: the scheduler's home and its log.
#pragma once

#include <cstddef>

#include "os/files.h"

constexpr size_t kLogNameSize = 128;  // a log name has at most 127 characters

// Finds the executable's directory, stores it in `home` (`size` bytes) and
// makes it the current one: 0, or -1.
int FindHome(const char* argv0, char* home, size_t size);

// Makes the scheduler's directory the current one again (after an action).
void GoHome(const char* home);

// Opens the log named on the command line, creating it when missing; reports
// and goes on without a log (kNoHandle) when it cannot be opened, is the
// schedule itself, or its name is longer than 127 characters (a cut name
// would be another file).
os::Handle OpenLogFile(const char* name);

// Closes the log, if one is open.
void CloseLogFile(os::Handle& log);
