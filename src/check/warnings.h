// Traps in lines the scheduler reads without complaint.
#pragma once

#include <string>
#include <vector>

#include "check/schedule_lines.h"

struct Warning {
  size_t line = 0;  // index into Schedule::lines
  int column = 0;   // 1-based in the physical line; 0 when none applies
  std::string code; // short stable name, for tools
  std::string text;
};

// Every warning, in line order. Semaphore and condition files are looked
// up relative to the current directory, which must be the schedule's.
std::vector<Warning> CollectWarnings(const Schedule& schedule, const Moment& now);

// Whether a file of the name `file` is one that `condition` (as the scan's
// pattern test reads it) matches: the same file, or one that a pattern
// matches in the same directory, however each names it.
bool ConditionCovers(const std::string& condition, const std::string& file);

// The file a semaphore's name means (os::FileKey), or the name itself where
// that cannot be told: one for all the names of one file.
std::string SemaphoreFile(const std::string& name);
