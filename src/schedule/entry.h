// One entry line of the schedule, as read and as written back.
#pragma once

#include <cstdint>

#include "calendar/calendar.h"

// By mode character; the values are the order of the characters.
enum ActionMode : uint8_t {
  ModeExitCode = 0,         // '?' end the scheduler with the exit code
  ModeShellWait = 1,        // '!' command interpreter, waited for
  ModeProgramWait = 2,      // '@' program, waited for
  ModeShellDetached = 3,    // '&' command interpreter, not waited for
  ModeProgramDetached = 4,  // '^' program, not waited for
};

constexpr int kLineSize = 256;        // a line as read: at most 255 bytes
constexpr int kActionTextSize = 128;  // at most 127 characters
constexpr int kFileNameSize = 80;     // semaphore, condition: at most 79

struct ScheduleEntry {
  char actionText[kActionTextSize];  // mode character to line end, comment included, LF removed
  ActionMode mode;
  uint8_t exitCode;                  // for '?' only
  char semaphore[kFileNameSize];     // empty when the line says "nul"
  char condition[kFileNameSize];     // empty when the line says "nul"
  ClockTime startTime;
  CalendarDate startDate;
  uint8_t periodMonths;
  int32_t periodMinutes;             // never negative
  // Its line is not UTF-8 and is read in the system's code page (Windows's
  // "ANSI" files): its names and command become UTF-8 for the run only. Set
  // by the scan's reading (ReadScanLine; the parser leaves it false); the
  // writer writes the bytes as read.
  bool codePage;
};

// An entry without a period runs once.
inline bool HasPeriod(const ScheduleEntry& e) { return e.periodMonths != 0 || e.periodMinutes != 0; }
