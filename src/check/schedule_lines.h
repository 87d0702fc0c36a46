// The schedule as the scheduler's scan sees it: every line the line reader
// returns, what it is, and for an entry the fields the parser reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "schedule/entry.h"
#include "schedule/entry_parser.h"

enum class LineKind { Blank, Comment, Entry, Malformed };

struct CheckedLine {
  int number = 0;     // the physical line, from 1
  int column = 1;     // where this piece starts in it: 256 for the rest of a long line
  std::string text;   // as the reader returns it (a CR before the LF dropped); may hold NUL
  std::string disk;   // its bytes in the file, line end included
  bool cut = false;   // a long line: the rest of it follows as a line of its own
  LineKind kind = LineKind::Blank;
  int parseResult = ParseOk;
  ParseDetail detail;
  bool conditionTooLong = false;  // parsed, but the condition does not fit once expanded
  ScheduleEntry entry = {};       // as parsed
  ScheduleEntry scanned = {};     // with the condition expanded, as the scan uses it
};

struct Schedule {
  std::string name;  // as given, for messages
  std::vector<CheckedLine> lines;
  int physicalLines = 0;
};

// Reads the file line by line with the scheduler's reader and classifies
// each line: 0, or -1 with errno set when it cannot be opened or read.
int LoadSchedule(const char* path, Schedule* schedule);

// Sets kind, parse result and entry from `line.text`, as the scan would.
void ClassifyLine(CheckedLine& line);

// `text` zero-terminated in a line buffer, cut where a NUL stands (as the
// parser sees it).
void CopyLine(const std::string& text, char (&buffer)[kLineSize]);

// Minutes from 1 January 1980 00:00 to the moment, on the scheduler's calendar.
int64_t MinuteOf(const Moment& m);

inline Moment StartOf(const ScheduleEntry& e) { return Moment{e.startDate, e.startTime}; }
