// Writes a ScheduleEntry back as one line: fields parted by single tabs,
// ended by CR LF; an entry without a period gets a leading ';', which makes
// it a comment that never runs again.
#pragma once

#include <cstddef>

#include "schedule/entry.h"

// Longest line, with its CR LF, that the line reader reads back whole.
constexpr int kLongestWrittenLine = kLineSize - 1;

// Formats the line into `out` (at least kLineSize bytes): its length, or -1
// when it would not read back as one line (more than kLongestWrittenLine
// bytes), in which case nothing should be written.
int FormatEntry(const ScheduleEntry& entry, char* out);
