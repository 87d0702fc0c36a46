// Reads an entry line into a ScheduleEntry.
#pragma once

#include <cstdint>

#include "schedule/entry.h"
#include "schedule/line_reader.h"

enum ParseResult {
  ParseOk = 0,
  ParseFieldsMissing = 1,   // no field template could be read whole
  ParseNoExitCode = 2,      // '?' is not followed by a number
  ParseNoMode = 3,          // no mode character before the first ';'
  ParseOutOfRange = 4,      // month outside 1 to 12, or a period over kLongestPeriod minutes
  ParseTooLong = 5,         // semaphore or condition over 79 characters, action text over 127
  ParseModeInName = 6,      // a mode character inside the semaphore or condition word
  ParseNumberTooLarge = 7,  // a number over the largest value its field holds (LargestValue)
  ParseNulByte = 8,         // a zero byte in the line
  ParseStrayCr = 9,         // a CR that does not stand right before the line's LF
  ParseLineTooLong = 10,    // longer than the reader reads whole (ScheduleLine::tooLong)
};

// Which field a fault is in.
enum ParseField {
  FieldNone,
  FieldDay,
  FieldMonth,
  FieldYear,
  FieldHour,
  FieldMinute,
  FieldPeriodMonths,
  FieldPeriodDays,
  FieldPeriodHours,
  FieldPeriodMinutes,
  FieldPeriod,  // the period in minutes, all its numbers summed
  FieldExitCode,
  FieldSemaphore,
  FieldCondition,
  FieldAction,
};

// The longest period, in minutes (about 4083 years).
constexpr int64_t kLongestPeriod = INT32_MAX;

// The largest value a number of `field` may have: the day, hour and minute
// are kept in a byte, the year in 16 bits, the months of the period in a
// byte; any number in 32 bits (the exit code's low 8 bits count). Never
// narrowed: a larger value makes the line malformed.
uint64_t LargestValue(ParseField field);

struct ParseDetail {
  int fieldsRead = 0;  // of the template that got furthest
  int fieldsWanted = 0;
  int column = 0;      // 0-based byte where reading stopped, or where the fault is
  ParseField field = FieldNone;  // for ParseOutOfRange, ParseTooLong, ParseModeInName, ParseNumberTooLarge
  // On ParseOk, 0-based bytes where the semaphore, the condition and the
  // word after them begin; the action begins at `column`, at that third
  // word or after it. Whatever stands between is read and dropped.
  int semaphoreColumn = 0;
  int conditionColumn = 0;
  int thirdWordColumn = 0;
};

// Parses the `length` bytes of `text`, a line as the reader returns it,
// zero-terminated after them. The line itself is not changed.
int ParseEntry(const char* text, int length, ScheduleEntry* entry, ParseDetail* detail = nullptr);

// The same for a line as read, which may be too long to be an entry.
int ParseLine(const ScheduleLine& line, ScheduleEntry* entry, ParseDetail* detail = nullptr);

// How much of the line a report of `result` shows: a line whose fields or
// mode character could not be read is shown cut at its first ';', as those
// were looked for there; any other line whole.
int ShownLength(const char* text, int length, int result);

// The field templates, tried in this order (short period, then days, then
// months), each read field by field: 'u' a number, 's' a word, '.' and ':'
// themselves. A template read whole has 10, 11 or 12 fields.
extern const char* const kFieldTemplates[3];

// Blanks part the fields: space, tab, CR, LF, vertical tab, form feed.
bool IsBlank(char c);
// A mode character begins the action text: ? @ ! & ^.
bool IsModeCharacter(char c);

// A comment or blank line: first byte ';', '#' or LF. Never parsed, however
// long it is and whatever bytes it holds.
inline bool IsCommentLine(const char* line) { return line[0] == ';' || line[0] == '#' || line[0] == '\n'; }
