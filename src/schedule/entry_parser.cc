#include "schedule/entry_parser.h"

#include <string.h>

const char* const kFieldTemplates[3] = {"u.u.uu:uu:usss", "u.u.uu:uu.u:usss", "u.u.uu:uu.u.u:usss"};

namespace {

// Byte classes of the reading rules; kEnd is where the fields end: the
// first ';' or the end of the line.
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

uint64_t LargestValue(ParseField field) {
  switch (field) {
    case FieldDay:
    case FieldHour:
    case FieldMinute:
    case FieldPeriodMonths: return UINT8_MAX;
    case FieldMonth: return 12;
    case FieldYear: return UINT16_MAX;
    case FieldPeriod: return kLongestPeriod;
    default: return UINT32_MAX;
  }
}

namespace {

// Beyond any field's largest value: a number stops growing there, so that
// however many digits it has it is never taken for a smaller one.
constexpr uint64_t kTooLarge = uint64_t{UINT32_MAX} + 1;

struct Word {
  const char* start;
  size_t length;
};

// The digits from `from` to `to`, or kTooLarge when they make more than 32 bits.
uint64_t LongNumber(const char* from, const char* to) {
  uint64_t v = 0;
  for (; from < to; ++from) {
    v = v * 10 + static_cast<uint64_t>(*from - '0');
    if (v >= kTooLarge) return kTooLarge;
  }
  return v;
}

// The fields of the three templates, read in one pass. They agree up to the
// period's first number; there ':' leaves only the short form and '.' the
// other two, which part at the next separator the same way. Where no
// template is read whole, the one reported is the first of those that got
// furthest, with the place where it stopped.
struct Fields {
  // The numbers a form may leave unread are 0, so all can be looked at.
  Fields(const char* text, const char* from) : line(text), p(from) { numbers[7] = numbers[8] = 0; }

  const char* line;
  const char* p;
  int read = 0;  // fields read; the numbers come first, so a number's index is the count before it
  int wordCount = 0;
  uint64_t numbers[9];
  const char* numberStarts[9];
  Word words[3];               // of the third only where it starts
  const char* mode = nullptr;  // the first mode character in the semaphore or condition

  // A number: blanks before it allowed, then decimal digits only (a sign
  // ends the reading). Right after another field it must be parted from it
  // by a blank; after a '.' or ':' a blank may follow. (The cursor is read
  // into a local and stored once: stores of pointers could alias it.)
  bool Number(bool afterField) {
    const char* q = p;
    if (afterField && !Is(*q, kBlank)) return false;
    while (Is(*q, kBlank)) ++q;
    p = q;
    if (!Is(*q, kDigit)) return false;
    numberStarts[read] = q;
    uint64_t v = 0, digit;
    while ((digit = static_cast<uint8_t>(*q) - uint64_t{'0'}) <= 9) {
      v = v * 10 + digit;
      ++q;
    }
    // Nine digits always fit in 32 bits; a longer number is read again, to
    // tell one too large for any field whatever it wrapped to.
    if (q - numberStarts[read] > 9) v = LongNumber(numberStarts[read], q);
    numbers[read++] = v;
    p = q;
    return true;
  }

  // '.' or ':' right after the number before it.
  bool Separator(char c) {
    if (*p != c) return false;
    ++p;
    return true;
  }

  // A run of bytes that are neither blanks nor the end, after a blank; of
  // the third word only that it is there.
  bool NextWord() {
    const char* q = p;
    if (!Is(*q, kBlank)) return false;
    while (Is(*q, kBlank)) ++q;
    p = q;
    if (Is(*q, kEnd)) return false;
    Word& w = words[wordCount++];
    w.start = q;
    ++read;
    if (wordCount == 3) return true;
    for (;;) {
      while (!Is(*q, kBlank | kEnd | kMode)) ++q;
      if (!Is(*q, kMode)) break;
      if (!mode) mode = q;
      ++q;
    }
    w.length = static_cast<size_t>(q - w.start);
    p = q;
    return true;
  }

  bool ThreeWords() { return NextWord() && NextWord() && NextWord(); }
};

int Fail(ParseDetail* d, int result, int read, int wanted, int column, ParseField field = FieldNone) {
  if (d) *d = ParseDetail{read, wanted, column, field};
  return result;
}

// Reads the fields: the form (0 short, 1 days, 2 months period), or -1 with
// the detail of the template reported.
int ReadFields(Fields& f, ParseDetail* detail) {
  auto stop = [&](int wanted, const char* at) {
    Fail(detail, ParseFieldsMissing, f.read, wanted, static_cast<int>(at - f.line));
    return -1;
  };
  // Day, month, year, hour, minute and the period's first number.
  if (!(f.Number(false) && f.Separator('.') && f.Number(false) && f.Separator('.') && f.Number(false) &&
        f.Number(true) && f.Separator(':') && f.Number(false) && f.Number(true)))
    return stop(10, f.p);
  const char* first = f.p;
  if (f.Separator(':')) {
    if (!(f.Number(false) && f.ThreeWords())) return stop(10, f.p);
    return 0;
  }
  // Short form: its ':' is missing here. The others read on; one that fails
  // at once ties with it and the short form is reported.
  if (!f.Separator('.')) return stop(10, f.p);
  if (!f.Number(false)) return stop(10, first);
  const char* second = f.p;
  if (f.Separator(':')) {
    if (!(f.Number(false) && f.ThreeWords())) return stop(11, f.p);
    return 1;
  }
  // Days form: its ':' is missing here, where the months form ties with it
  // unless it reads further.
  if (!f.Separator('.') || !f.Number(false)) return stop(11, second);
  if (!(f.Separator(':') && f.Number(false) && f.ThreeWords())) return stop(12, f.p);
  return 2;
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

// Whether every number fits its field: the usual case, told at once.
bool AllFit(const uint64_t* n, int form) {
  // One test of them all, without a branch each.
  return ((n[0] | n[3] | n[4]) <= UINT8_MAX) & (n[1] - 1 < 12) & (n[2] <= UINT16_MAX) &
         ((n[5] | n[6] | n[7] | n[8]) < kTooLarge) & ((form < 2) | (n[5] <= UINT8_MAX));
}

// The first number out of its field's range, in the order of the fields,
// with its field; FieldNone when all fit.
ParseField FirstTooLarge(const Fields& f, int form, int* index) {
  if (AllFit(f.numbers, form)) return FieldNone;
  static const ParseField kDate[5] = {FieldDay, FieldMonth, FieldYear, FieldHour, FieldMinute};
  static const ParseField kPeriods[3][4] = {
      {FieldPeriodHours, FieldPeriodMinutes},
      {FieldPeriodDays, FieldPeriodHours, FieldPeriodMinutes},
      {FieldPeriodMonths, FieldPeriodDays, FieldPeriodHours, FieldPeriodMinutes},
  };
  for (int i = 0; i < 7 + form; ++i) {
    ParseField field = i < 5 ? kDate[i] : kPeriods[form][i - 5];
    uint64_t n = f.numbers[i];
    if (n > LargestValue(field) || (field == FieldMonth && n < 1)) {
      *index = i;
      return field;
    }
  }
  return FieldNone;
}

ActionMode ModeOf(char c) {
  return c == '?' ? ModeExitCode : c == '!' ? ModeShellWait : c == '@' ? ModeProgramWait : c == '&' ? ModeShellDetached
                                                                                                     : ModeProgramDetached;
}

// The entry from the fields read; the action text runs from its mode
// character to the end of the line, its comment included.
int MakeEntry(const Fields& f, int form, const char* action, const char* end, ScheduleEntry* entry,
              ParseDetail* detail) {
  const char* line = f.line;
  auto column = [line](const char* p) { return static_cast<int>(p - line); };
  int all = 10 + form;
  int actionColumn = column(action);
  // An action text that begins inside the semaphore or condition word would
  // be written back after that word again, growing at every rewrite and
  // changing the command: such a line is refused, not run.
  const Word& sem = f.words[0];
  const Word& cond = f.words[1];
  const char* third = f.words[2].start;
  if (action < third)
    return Fail(detail, ParseModeInName, all, all, actionColumn, action < cond.start ? FieldSemaphore : FieldCondition);
  ActionMode mode = ModeOf(*action);
  uint64_t code = 0;
  if (mode == ModeExitCode) {
    Fields exit(line, action + 1);
    if (!exit.Number(false)) return Fail(detail, ParseNoExitCode, all, all, actionColumn + 1);
    code = exit.numbers[0];
    if (code > LargestValue(FieldExitCode))
      return Fail(detail, ParseNumberTooLarge, all, all, column(exit.numberStarts[0]), FieldExitCode);
  }
  // Numbers are never narrowed into their fields: one that does not fit
  // would be read as another value (a month 257 as January).
  int index = 0;
  ParseField large = FirstTooLarge(f, form, &index);
  if (large != FieldNone)
    return Fail(detail, large == FieldMonth ? ParseOutOfRange : ParseNumberTooLarge, all, all,
                column(f.numberStarts[index]), large);
  const uint64_t* n = f.numbers;
  uint64_t months = form == 2 ? n[5] : 0;
  uint64_t days = form == 0 ? 0 : n[4 + form];
  uint64_t hours = n[5 + form], minutes = n[6 + form];
  uint64_t period = minutes + (hours + days * 24) * 60;
  if (period > static_cast<uint64_t>(kLongestPeriod))
    return Fail(detail, ParseOutOfRange, all, all, column(f.numberStarts[5]), FieldPeriod);
  size_t actionLength = static_cast<size_t>(end - action);
  if (actionLength > 0 && action[actionLength - 1] == '\n') --actionLength;
  if (sem.length >= kFileNameSize) return Fail(detail, ParseTooLong, all, all, column(sem.start), FieldSemaphore);
  if (cond.length >= kFileNameSize) return Fail(detail, ParseTooLong, all, all, column(cond.start), FieldCondition);
  if (actionLength >= kActionTextSize) return Fail(detail, ParseTooLong, all, all, actionColumn, FieldAction);

  entry->startDate = CalendarDate{static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]), static_cast<uint16_t>(n[2]), 0};
  entry->startTime = ClockTime{static_cast<uint8_t>(n[3]), static_cast<uint8_t>(n[4]), 0, 0};
  entry->periodMonths = static_cast<uint8_t>(months);
  entry->periodMinutes = static_cast<int32_t>(period);
  entry->mode = mode;
  entry->exitCode = static_cast<uint8_t>(code);
  entry->codePage = false;
  CopyName(sem, entry->semaphore);
  CopyName(cond, entry->condition);
  memcpy(entry->actionText, action, actionLength);
  entry->actionText[actionLength] = '\0';
  if (detail) *detail = ParseDetail{all, all, actionColumn, FieldNone, column(sem.start), column(cond.start), column(third)};
  return ParseOk;
}

}  // namespace

int ParseEntry(const char* text, int length, ScheduleEntry* entry, ParseDetail* detail) {
  size_t size = static_cast<size_t>(length);
  // Bytes the fields cannot hold, the first of them reported: a zero byte
  // would end the text early, and a CR inside a line is what a file with CR
  // line ends (or a broken conversion) is left with, its lines run together
  // into one. The text's own terminator stops the search.
  size_t fault = strcspn(text, "\r");
  if (fault < size) return Fail(detail, text[fault] == '\r' ? ParseStrayCr : ParseNulByte, 0, 0, static_cast<int>(fault));
  Fields f(text, text);
  int form = ReadFields(f, detail);
  if (form < 0) return ParseFieldsMissing;
  // The action begins at the first mode character of the line cut at its
  // comment; nothing before the semaphore can hold one.
  const char* action = f.mode ? f.mode : f.words[2].start;
  while (!Is(*action, kMode | kEnd)) ++action;
  if (!Is(*action, kMode)) return Fail(detail, ParseNoMode, 10 + form, 10 + form, static_cast<int>(action - text));
  return MakeEntry(f, form, action, text + size, entry, detail);
}

int ParseLine(const ScheduleLine& line, ScheduleEntry* entry, ParseDetail* detail) {
  if (line.tooLong) return Fail(detail, ParseLineTooLong, 0, 0, 0);
  return ParseEntry(line.text, line.length, entry, detail);
}

int ShownLength(const char* text, int length, int result) {
  if (result != ParseFieldsMissing && result != ParseNoMode) return length;
  const char* comment = static_cast<const char*>(memchr(text, ';', static_cast<size_t>(length)));
  return comment ? static_cast<int>(comment - text) : length;
}
