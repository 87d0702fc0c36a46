#include "schedule/entry_parser.h"

#include <stdint.h>
#include <string.h>

const char* const kFieldTemplates[3] = {"u.u.uu:uu:usss", "u.u.uu:uu.u:usss", "u.u.uu:uu.u.u:usss"};

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Byte classes of the reading rules; kEnd is where the line, cut at its
// comment, ends.
enum : uint8_t { kBlank = 1, kDigit = 2, kMode = 4, kEnd = 8 };

constexpr struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (const char* c = " \t\r\n\v\f"; *c; ++c) of[static_cast<uint8_t>(*c)] = kBlank;
    for (char c = '0'; c <= '9'; ++c) of[static_cast<uint8_t>(c)] = kDigit;
    for (const char* c = "?@!&^"; *c; ++c) of[static_cast<uint8_t>(*c)] = kMode;
    of[0] = of[static_cast<uint8_t>(';')] = kEnd;
  }
} kClasses;

inline bool Is(char c, uint8_t classes) { return (kClasses.of[static_cast<uint8_t>(c)] & classes) != 0; }

}  // namespace

bool IsBlank(char c) { return Is(c, kBlank); }
bool IsModeCharacter(char c) { return Is(c, kMode); }

namespace {

struct Word {
  const char* start;
  size_t length;
};

struct Fields {
  uint32_t numbers[9] = {};
  const char* numberStarts[9];
  Word words[3];
  int numberCount = 0;
  int wordCount = 0;
};

// A number: blanks before it allowed, then decimal digits only (a sign ends
// the reading), taken modulo 2^32.
bool ReadNumber(const char*& p, uint32_t* value, const char** start = nullptr) {
  while (IsBlank(*p)) ++p;
  if (!IsDigit(*p)) return false;
  if (start) *start = p;
  uint32_t v = 0;
  while (IsDigit(*p)) v = v * 10u + static_cast<uint32_t>(*p++ - '0');
  *value = v;
  return true;
}

bool ReadWord(const char*& p, Word* word) {
  while (IsBlank(*p)) ++p;
  if (*p == '\0') return false;
  word->start = p;
  while (*p != '\0' && !IsBlank(*p)) ++p;
  word->length = static_cast<size_t>(p - word->start);
  return true;
}

// Reads the fields of one template; returns how many were read. Stops at
// the first that does not fit, leaving `stop` there. Two fields without a
// separator between them must be parted by a blank: a word that begins
// right after a number's last digit does not fit.
int ReadTemplate(const char* text, const char* tmpl, Fields* f, const char** stop) {
  const char* p = text;
  int fields = 0;
  f->numberCount = f->wordCount = 0;
  for (const char* t = tmpl; *t; ++t) {
    bool afterField = t > tmpl && (t[-1] == 'u' || t[-1] == 's');
    if ((*t == 'u' || *t == 's') && afterField && !IsBlank(*p)) break;
    if (*t == 'u') {
      if (!ReadNumber(p, &f->numbers[f->numberCount], &f->numberStarts[f->numberCount])) break;
      ++f->numberCount;
      ++fields;
    } else if (*t == 's') {
      if (!ReadWord(p, &f->words[f->wordCount])) break;
      ++f->wordCount;
      ++fields;
    } else if (*p == *t) {
      ++p;
    } else {
      break;
    }
  }
  *stop = p;
  return fields;
}

bool IsNul(const Word& w) {
  return w.length == 3 && (w.start[0] | 0x20) == 'n' && (w.start[1] | 0x20) == 'u' && (w.start[2] | 0x20) == 'l';
}

void CopyName(const Word& w, char* out) {
  if (IsNul(w)) {
    out[0] = '\0';
    return;
  }
  memcpy(out, w.start, w.length);
  out[w.length] = '\0';
}

int Fail(ParseDetail* d, int result, int read, int wanted, int column, ParseField field = FieldNone) {
  if (d) *d = ParseDetail{read, wanted, column, field};
  return result;
}

int ParseRest(char* line, ScheduleEntry* entry, ParseDetail* detail, const Fields& f, int form, char* action,
              size_t actionLength);

// A number as the templates read it, blanks before it allowed: the byte
// after it, or null when there is none.
inline const char* Number(const char* p, uint32_t* value) {
  while (Is(*p, kBlank)) ++p;
  if (!Is(*p, kDigit)) return nullptr;
  uint32_t v = 0, digit;
  while ((digit = static_cast<uint8_t>(*p) - uint32_t{'0'}) <= 9) {
    v = v * 10u + digit;
    ++p;
  }
  *value = v;
  return p;
}

// The fields of the line in one pass, for the line that fits a template:
// date, time, the period's first number, then ':' (short form) or '.' (days
// or months form) decides which template alone can fit, since each wants its
// own separator there. True with the fields, the form and the action text
// where the templates would read them; false when the line is not read whole,
// has no mode character or has one inside the semaphore or condition, which
// the template reading then explains. A ';' ends the reading as the cut at
// the comment would.
bool ReadFieldsInOnePass(char* line, Fields* f, int* form, char** action) {
  uint32_t* n = f->numbers;
  const char* p = line;
  if (!(p = Number(p, &n[0])) || *p++ != '.') return false;
  // Only the month's and the period's starts are shown in a report.
  while (Is(*p, kBlank)) ++p;
  f->numberStarts[1] = p;
  if (!(p = Number(p, &n[1])) || *p++ != '.') return false;
  if (!(p = Number(p, &n[2])) || !(p = Number(p, &n[3])) || *p++ != ':' || !(p = Number(p, &n[4])))
    return false;
  while (Is(*p, kBlank)) ++p;
  f->numberStarts[5] = p;
  if (!(p = Number(p, &n[5]))) return false;
  char c = *p++;
  if (c == ':') {
    if (!(p = Number(p, &n[6]))) return false;
    *form = 0;
  } else if (c != '.' || !(p = Number(p, &n[6]))) {
    return false;
  } else if ((c = *p++) == ':') {
    if (!(p = Number(p, &n[7]))) return false;
    *form = 1;
  } else {
    if (c != '.' || !(p = Number(p, &n[7])) || *p++ != ':' || !(p = Number(p, &n[8]))) return false;
    *form = 2;
  }
  // The semaphore must be parted from the period's last digit by a blank.
  if (!Is(*p, kBlank)) return false;
  for (int i = 0; i < 2; ++i) {
    while (Is(*p, kBlank)) ++p;
    if (Is(*p, kEnd)) return false;
    f->words[i].start = p;
    while (!Is(*p, kBlank | kEnd | kMode)) ++p;
    if (Is(*p, kMode)) return false;
    f->words[i].length = static_cast<size_t>(p - f->words[i].start);
  }
  // Of the third word only that it is there; the action text begins at it
  // or after it, as nothing before it holds a mode character.
  while (Is(*p, kBlank)) ++p;
  if (Is(*p, kEnd)) return false;
  f->words[2] = Word{p, 0};
  f->numberCount = 7 + *form;
  f->wordCount = 3;
  char* a = line + (p - line);
  while (!Is(*a, kMode | kEnd)) ++a;
  if (Is(*a, kEnd)) return false;
  *action = a;
  return true;
}

}  // namespace

int ParseEntry(char* line, ScheduleEntry* entry, ParseDetail* detail) {
  Fields f;
  int form;
  char* action;
  const char* end = line + strlen(line);
  if (ReadFieldsInOnePass(line, &f, &form, &action))
    return ParseRest(line, entry, detail, f, form, action, static_cast<size_t>(end - action));
  return ParseEntryByTemplates(line, entry, detail);
}

int ParseEntryByTemplates(char* line, ScheduleEntry* entry, ParseDetail* detail) {
  // The comment is cut off while fields and mode character are read.
  char* comment = strchr(line, ';');
  if (comment) *comment = '\0';

  Fields f;
  int form = -1, bestRead = -1, bestWanted = 0;
  const char* bestStop = line;
  for (int i = 0; i < 3; ++i) {
    const char* stop;
    int wanted = 10 + i;
    int read = ReadTemplate(line, kFieldTemplates[i], &f, &stop);
    if (read == wanted) {
      form = i;
      break;
    }
    if (read > bestRead) {
      bestRead = read;
      bestWanted = wanted;
      bestStop = stop;
    }
  }
  if (form < 0) return Fail(detail, ParseFieldsMissing, bestRead, bestWanted, static_cast<int>(bestStop - line));

  char* action = line;
  while (*action && !IsModeCharacter(*action)) ++action;
  if (*action == '\0') return Fail(detail, ParseNoMode, 10 + form, 10 + form, static_cast<int>(action - line));
  if (comment) *comment = ';';
  return ParseRest(line, entry, detail, f, form, action, strlen(action));
}

namespace {

// The entry from the fields read, shared by both readings; the action text
// runs to the end of the line, its comment included.
int ParseRest(char* line, ScheduleEntry* entry, ParseDetail* detail, const Fields& f, int form, char* action,
              size_t actionLength) {
  const uint32_t* n = f.numbers;
  entry->startDate.day = static_cast<uint8_t>(n[0]);
  entry->startDate.month = static_cast<uint8_t>(n[1]);
  entry->startDate.year = static_cast<uint16_t>(n[2]);
  entry->startDate.weekday = 0;
  entry->startTime = ClockTime{static_cast<uint8_t>(n[3]), static_cast<uint8_t>(n[4]), 0, 0};
  uint64_t months = 0, days = 0, hours, minutes;
  if (form == 0) {
    hours = n[5], minutes = n[6];
  } else if (form == 1) {
    days = n[5], hours = n[6], minutes = n[7];
  } else {
    months = n[5], days = n[6], hours = n[7], minutes = n[8];
  }
  entry->periodMonths = static_cast<uint8_t>(months);
  uint64_t period = minutes + (hours + days * 24) * 60;

  if (actionLength > 0 && action[actionLength - 1] == '\n') --actionLength;
  int actionColumn = static_cast<int>(action - line);

  entry->mode = static_cast<ActionMode>(action[0] == '?'   ? ModeExitCode
                                        : action[0] == '!' ? ModeShellWait
                                        : action[0] == '@' ? ModeProgramWait
                                        : action[0] == '&' ? ModeShellDetached
                                                           : ModeProgramDetached);
  // An action text that begins inside the semaphore or condition word would
  // be written back after that word again, growing at every rewrite and
  // changing the command: such a line is refused, not run.
  const char* third = f.words[2].start;
  if (action < third) {
    bool inSemaphore = action < f.words[1].start;
    return Fail(detail, ParseModeInName, 10 + form, 10 + form, actionColumn,
                inSemaphore ? FieldSemaphore : FieldCondition);
  }
  entry->exitCode = 0;
  if (entry->mode == ModeExitCode) {
    const char* p = action + 1;
    uint32_t code;
    if (!ReadNumber(p, &code)) return Fail(detail, ParseNoExitCode, 10 + form, 10 + form, actionColumn + 1);
    entry->exitCode = static_cast<uint8_t>(code);
  }

  // Range and length faults are reported rather than read past a table,
  // wrapped into a negative period, or cut silently.
  auto column = [line](const char* p) { return static_cast<int>(p - line); };
  int all = 10 + form;
  if (entry->startDate.month < 1 || entry->startDate.month > 12)
    return Fail(detail, ParseOutOfRange, all, all, column(f.numberStarts[1]), FieldMonth);
  if (period > INT32_MAX) return Fail(detail, ParseOutOfRange, all, all, column(f.numberStarts[5]), FieldPeriod);
  const Word& sem = f.words[0];
  const Word& cond = f.words[1];
  if (sem.length >= kFileNameSize) return Fail(detail, ParseTooLong, all, all, column(sem.start), FieldSemaphore);
  if (cond.length >= kFileNameSize) return Fail(detail, ParseTooLong, all, all, column(cond.start), FieldCondition);
  if (actionLength >= kActionTextSize) return Fail(detail, ParseTooLong, all, all, actionColumn, FieldAction);

  entry->periodMinutes = static_cast<int32_t>(period);
  CopyName(sem, entry->semaphore);
  CopyName(cond, entry->condition);
  memcpy(entry->actionText, action, actionLength);
  entry->actionText[actionLength] = '\0';
  if (detail) *detail = ParseDetail{all, all, actionColumn, FieldNone, column(sem.start), column(cond.start), column(third)};
  return ParseOk;
}

}  // namespace
