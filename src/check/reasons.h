// Why a line is not an entry, in words.
#pragma once

#include <string>

#include "check/schedule_lines.h"

struct Reason {
  int column = 0;  // 1-based in the physical line; 0 when no column applies
  std::string text;
};

// For a line of kind Malformed.
Reason MalformedReason(const CheckedLine& line);

// A parser result by name, for tools: "fields-missing", "no-mode", ...
const char* ParseResultName(int result);

// Field names by template form (0 short, 1 days, 2 months period) and field
// index from 0: "day", ..., "hours of the period", "semaphore", "condition",
// "action".
const char* FieldName(int form, int index);

// What the field of that index is part of: "date", "time", "period",
// "semaphore", "condition", "action".
const char* FieldGroup(int form, int index);
