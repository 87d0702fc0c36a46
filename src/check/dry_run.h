// One scheduler run, started at a given minute, as the scheduler's cycle
// would carry it out: the same scan, choice, semaphore and condition tests,
// rescheduling and rewritten lines. Nothing is run, created or written:
// semaphores are only looked at, and every cycle reads the same minute.
#pragma once

#include <string>
#include <vector>

#include "check/schedule_lines.h"

struct DryEvent {
  enum Kind {
    Run,   // the entry runs; its line becomes `becomes`
    Held,  // a due entry is held back by its condition (told once per line)
    Stall, // the entry is chosen but cannot run, cycle after cycle, then is passed over
    End,   // the run ends with `exitCode`
    Skipped,  // a due entry is passed over: its line would be too long once written back (told once per line)
  };
  Kind kind = Run;
  int cycle = 0;
  int cycles = 1;          // for Stall: how many cycles it takes
  size_t line = 0;         // index into the schedule's lines; for End, valid when `hasLine`
  bool hasLine = true;
  int64_t overdue = 0;
  std::string action;      // the action text
  std::string semaphore;   // expanded; empty for none
  std::string becomes;     // Run: the rewritten line with its CR LF
  int exitCode = 0;        // End
  std::string why;         // Held, Stall, End, Skipped: in words
};

struct DryRunResult {
  std::vector<DryEvent> events;
  std::string after;  // the whole schedule file when the run has ended
  int exitCode = 0;
};

// The current directory must be the schedule's.
DryRunResult DryRun(const Schedule& schedule, const Moment& at);
