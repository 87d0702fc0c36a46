// The command an entry will run, worked out by the scheduler's own
// dispatch: cut at ';', %NAME% expanded twice, the interpreter for '!' and
// '&', the words for '@' and '^'. Expanded in the checker's environment.
#pragma once

#include <string>
#include <vector>

#include "schedule/entry.h"

struct CommandShown {
  bool runs = false;              // false for '?', which runs nothing
  bool shell = false;             // through the interpreter
  std::vector<std::string> argv;  // what is started; empty when refused
  std::string refused;            // why nothing starts, in words; empty when it does
};

CommandShown ShowCommand(const ScheduleEntry& e);

// The report's lines for it: "    runs       /bin/sh -c 'x'", or the
// program's words one per line. Empty for '?'.
std::string CommandLines(const ScheduleEntry& e);
