// Everything one check found, and the two ways of telling it: text for a
// person, JSON lines for other tools. Both say the same.
#pragma once

#include <string>
#include <vector>

#include "check/dry_run.h"
#include "check/next_runs.h"
#include "check/reasons.h"
#include "check/schedule_lines.h"
#include "check/warnings.h"

struct CheckResult {
  const Schedule* schedule = nullptr;
  Moment now = {};
  std::vector<Reason> reasons;  // per line; for malformed lines only
  std::vector<Warning> warnings;
  bool listLines = true;        // the line-by-line report
  bool problemsOnly = false;    // of it only malformed lines and warnings, and no summary
  int nextCount = 0;            // --next
  std::vector<NextRun> next;
  bool dryRun = false;          // --at
  DryRunResult dry;
  int malformed = 0;
};

std::string TextReport(const CheckResult& result);
std::string JsonReport(const CheckResult& result);

// The entry's semaphore and condition as written, with what they expand to
// when that differs: "job.sem", "%TMP%/a.sem (expands to /tmp/a.sem)".
std::string SemaphoreShown(const CheckedLine& line);
std::string ConditionShown(const CheckedLine& line);

// How the entry's line is read where that matters (Windows, a line with
// bytes outside ASCII): "utf-8", or "ansi" for one that is not valid UTF-8
// and is read in the code page; nullptr otherwise.
const char* LineEncoding(const CheckedLine& line);

// "now (due since ..., 5 minutes overdue)", "4.05.2026 02:00 (in 3 hours)".
std::string NextRunWords(const ScheduleEntry& e, const Moment& now);
