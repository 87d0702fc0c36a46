// The main thread's state of the run and of the current cycle.
#pragma once

#include <climits>
#include <cstdint>

#include "calendar/calendar.h"
#include "os/files.h"
#include "report/report.h"
#include "schedule/entry.h"
#include "schedule/line_reader.h"

constexpr int kLogNameSize = 128;  // a log name has at most 127 characters
constexpr int kFailureExit = 255;

extern const char kScheduleName[];   // "events.shd"
extern const char kTemporaryName[];  // "events.tmp"

struct CycleState {
  char programDirectory[PATH_MAX] = {};
  ReportContext report;  // the log, and the cycle's clock reading

  // Per cycle.
  os::Handle schedule = os::kNoHandle;
  os::Handle temporary = os::kNoHandle;
  LineReader reader;
  int64_t bestOverdue = -1;
  int64_t chosenOffset = 0;
  int chosenLength = 0;        // on disk, line end included
  ScheduleEntry chosen = {};
  char chosenLine[kLineSize];  // the chosen line as the reader returned it
  int chosenLineLength = 0;
};
