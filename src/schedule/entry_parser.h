// Reads an entry line into a ScheduleEntry.
#pragma once

#include "schedule/entry.h"

enum ParseResult {
  ParseOk = 0,
  ParseFieldsMissing = 1,   // no field template could be read whole
  ParseNoExitCode = 2,      // '?' is not followed by a number
  ParseNoMode = 3,          // no mode character before the first ';'
  ParseOutOfRange = 4,      // month outside 1 to 12, or a period too long for 32 bits
  ParseTooLong = 5,         // semaphore or condition over 79 characters, action text over 127
  ParseModeInName = 6,      // a mode character inside the semaphore or condition word
};

// What went wrong, for a checker that explains it to the user.
enum ParseField { FieldNone, FieldMonth, FieldPeriod, FieldSemaphore, FieldCondition, FieldAction };

struct ParseDetail {
  int fieldsRead = 0;  // of the template that got furthest
  int fieldsWanted = 0;
  int column = 0;      // 0-based byte where reading stopped, or where the fault is
  ParseField field = FieldNone;  // for ParseOutOfRange, ParseTooLong and ParseModeInName
  // On ParseOk, 0-based bytes where the semaphore, the condition and the
  // word after them begin; the action begins at `column`, at that third
  // word or after it. Whatever stands between is read and dropped.
  int semaphoreColumn = 0;
  int conditionColumn = 0;
  int thirdWordColumn = 0;
};

// Parses `line` (zero-terminated, as the line reader returns it). On
// ParseFieldsMissing and ParseNoMode the line is left cut at its first ';',
// which is how it is shown in the report; otherwise it is as it was.
int ParseEntry(char* line, ScheduleEntry* entry, ParseDetail* detail = nullptr);

// The same, reading the line against each field template in turn: the
// reference for ParseEntry, which reads a well-formed line in one pass and
// leaves every other line to this.
int ParseEntryByTemplates(char* line, ScheduleEntry* entry, ParseDetail* detail = nullptr);

// The field templates, tried in this order (short period, then days, then
// months), each read field by field: 'u' a number, 's' a word, '.' and ':'
// themselves. A template read whole has 10, 11 or 12 fields.
extern const char* const kFieldTemplates[3];

// Blanks part the fields: space, tab, CR, LF, vertical tab, form feed.
bool IsBlank(char c);
// A mode character begins the action text: ? @ ! & ^.
bool IsModeCharacter(char c);

// A comment or blank line: first byte ';', '#' or LF. Never parsed.
inline bool IsCommentLine(const char* line) { return line[0] == ';' || line[0] == '#' || line[0] == '\n'; }
