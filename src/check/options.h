// sched-check's command line.
#pragma once

#include <string>

#include "check/schedule_lines.h"

struct CheckOptions {
  std::string file;       // empty: events.shd beside the executable
  bool json = false;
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

// "YYYY-MM-DD HH:MM", a real date and time: true with the moment.
bool ParseMoment(const std::string& text, Moment* moment);

extern const char kUsage[];
