// sched-check's command line.
#pragma once

#include <string>

#include "check/schedule_lines.h"

struct CheckOptions {
  std::string file;       // empty: events.shd beside the executable
  bool json = false;
  bool problems = false;  // only malformed lines and warnings
  int next = 0;           // --next N; 0 when not asked
  bool dryRun = false;    // --at
  bool atGiven = false;   // a time was given (not "now")
  Moment at = {};
  bool help = false;
  bool version = false;
};

constexpr int kMaxNext = 10000;

// True with the options; false with one message for the user in *error.
bool ParseOptions(int argc, char** argv, CheckOptions* options, std::string* error);

// A real date and time: "YYYY-MM-DD HH:MM" (or with 'T' between, as ISO
// 8601 writes it) or the schedule's "D.M.YYYY H:MM": true with the moment.
bool ParseMoment(const std::string& text, Moment* moment);

extern const char kUsage[];
