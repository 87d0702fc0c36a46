// The command an entry will run, worked out by the scheduler's own
// dispatch: cut at ';', %NAME% expanded twice, the interpreter for '!' and
// '&', the words for '@' and '^', and the file the program search finds.
// Expanded in the checker's environment, found from its current directory.
#pragma once

#include <string>
#include <vector>

#include "schedule/entry.h"

struct CommandShown {
  bool runs = false;              // false for '?', which runs nothing
  bool shell = false;             // through the interpreter
  std::vector<std::string> argv;  // what is started; empty when refused
  std::string refused;            // why nothing starts, in words; empty when it does
  std::string text;               // the command text: cut at ';', expanded
  std::string failure;            // '@', '^': the name a failed start is reported with
  // '@' and '^': where the program search finds the program.
  bool found = false;
  std::string file;               // the file found
  std::string started;            // what is started for it: the file, or the interpreter of a .cmd or .bat
  std::vector<std::string> startedArgv;  // POSIX: the argv `started` gets
  // Windows: the command line the program gets, and its words as a program's
  // C runtime splits it (a .cmd or .bat: none, cmd.exe reads its own).
  std::string commandLine;
  std::vector<std::string> split;
};

// `find`: where the program is found, along PATH (a few lookups in each of
// its directories); without, the command line and its split are the same.
CommandShown ShowCommand(const ScheduleEntry& e, bool find = true);

// The report's lines for it: "    runs       /bin/sh -c 'x'", or the
// program's words one per line and where it is found. Empty for '?'.
std::string CommandLines(const ScheduleEntry& e);

// A command line split into words as the Microsoft C runtime splits it for
// main(): blanks part words outside quotes; a '"' begins or ends a quoted
// run, "" within one is a '"'; backslashes are literal except before a '"',
// where each pair gives one and an odd one makes the '"' literal. The first
// word, the program's name, knows only quotes.
std::vector<std::string> SplitCommandLine(const std::string& line);
