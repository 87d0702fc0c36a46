// The schedule as the scheduler's scan sees it: every line the line reader
// returns, what it is, and for an entry the fields the parser reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "decision/decision.h"
#include "schedule/entry.h"
#include "schedule/entry_parser.h"
#include "schedule/line_reader.h"

enum class LineKind { Blank, Comment, Entry, Malformed };

struct CheckedLine {
  int number = 0;     // the physical line, from 1
  std::string text;   // as the reader returns it (a CR before the LF dropped); may hold NUL
  bool tooLong = false;     // `text` is only the line's first bytes
  std::string disk;   // its bytes in the file, line end included
  LineKind kind = LineKind::Blank;
  // As the scan reads it: for Malformed, why (`reading.verdict` tells a
  // line that is not an entry from one whose names cannot be used); for an
  // entry, as written (`reading.entry`) and its names as a run resolves them.
  ScanReading reading;
  const ScheduleEntry& entry() const { return reading.entry; }
  const ResolvedNames& names() const { return reading.names; }
};

struct Schedule {
  std::string name;  // as given, for messages
  std::vector<CheckedLine> lines;
  bool utf8Mark = false;  // the file begins with one, before the first line
};

// Reads the file line by line with the scheduler's reader and classifies
// each line: 0, or -1 with errno set when it cannot be opened or read.
int LoadSchedule(const char* path, Schedule* schedule);

// The line as the reader returned it.
ScheduleLine AsRead(const CheckedLine& line);

// Sets kind and reading from `line.text`, as the scan would.
void ClassifyLine(CheckedLine& line);

// Minutes from 1 January 1980 00:00 to the moment, on the scheduler's calendar.
int64_t MinuteOf(const Moment& m);

inline Moment StartOf(const ScheduleEntry& e) { return Moment{e.startDate, e.startTime}; }
