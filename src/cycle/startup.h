// Start-up: the scheduler's home and its log.
#pragma once

#include "cycle/cycle_state.h"

// Finds the executable's directory and makes it the current one: 0, or -1.
int FindHome(const char* argv0, CycleState& state);

// Makes the scheduler's directory the current one again (after an action).
void GoHome(const CycleState& state);

// Opens the log named on the command line, creating it when missing; reports
// and goes on without a log when it cannot be opened or its name is longer
// than 127 characters (a cut name would be another file).
void OpenLogFile(const char* name, CycleState& state);

// Closes the log, if one is open.
void CloseLogFile(CycleState& state);
