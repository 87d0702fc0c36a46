/*
 * Turns a refused schedule line into a message for the user and a 1-based column. MalformedReason
 * is the way in: it picks a case by the verdict and parser result already stored in the
 * CheckedLine and hands the longer cases to the helpers in the unnamed namespace. Those take the
 * 0-based d.column and the field counts from ParseDetail, then look at the line's text again to
 * say what stands there. FieldName and FieldGroup count the fields of an entry from 0 in the same
 * order, so the number of fields read is also the index of the first one missing.
 */
#include "check/reasons.h"

#include <string.h>

#include "check/describe.h"
#include "os/environment.h"
#include "schedule/entry_parser.h"

namespace {

// Row `form` has 2 + form names and the rest of the row is null; FieldName stays within the filled
// part by testing index < 5 + period first.
const char* const kPeriodNames[3][4] = {
    {"hours of the period", "minutes of the period"},
    {"days of the period", "hours of the period", "minutes of the period"},
    {"months of the period", "days of the period", "hours of the period", "minutes of the period"},
};

// The separator the parser's template wants right after field `count`
// (1-based), or 0.
char SeparatorAfter(int form, int count) {
  // Each 'u' or 's' is one field and any other character counts as a separator. With a template
  // such as "u.u:u", count 2 passes two fields and returns ':'. If another field follows at once,
  // `fields` moves past count and the result is 0.
  int fields = 0;
  for (const char* t = kFieldTemplates[form]; *t; ++t) {
    if (*t == 'u' || *t == 's') {
      ++fields;
    } else if (fields == count) {
      return *t;
    }
  }
  return 0;
}

// `at` is 0-based and may lie past the end. Callers that expected a separator or a blank pass
// number = false, so a sign there is quoted without the remark about numbers.
std::string Found(const std::string& text, int at, bool number = true) {
  if (at >= static_cast<int>(text.size()) || text[static_cast<size_t>(at)] == '\n') return "the line ends there";
  char c = text[static_cast<size_t>(at)];
  if (c == ';') return "the comment (';') begins there";
  if (c == '\0') return "a NUL byte stands there";
  if (number && (c == '+' || c == '-')) return std::string("found '") + c + "': numbers take no sign";
  if (IsBlank(c)) return "found a blank";
  return std::string("found '") + c + "'";
}

// Where a field should be and a mode character stands: why it cannot be.
std::string ModeHint(const std::string& text, int at) {
  char c = at < static_cast<int>(text.size()) ? text[static_cast<size_t>(at)] : '\0';
  if (!IsModeCharacter(c)) return "";
  return std::string(" ('") + c + "' is a mode character: it begins the action, which may only follow all the fields)";
}

// The run of non-blank bytes from `at`.
std::string WordAt(const std::string& text, int at) {
  // `at` may equal the size of the text, which gives an empty word, but must not exceed it: substr
  // would throw.
  size_t end = static_cast<size_t>(at);
  while (end < text.size() && text[end] != '\0' && text[end] != ';' && !IsBlank(text[end])) ++end;
  return text.substr(static_cast<size_t>(at), end - static_cast<size_t>(at));
}

// The digits from `at`.
std::string NumberAt(const std::string& text, int at) {
  // Kept as text and not converted, so a number too large for its field can be quoted in full,
  // however many digits it has.
  size_t end = static_cast<size_t>(at);
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.substr(static_cast<size_t>(at), end - static_cast<size_t>(at));
}

// Where the line ends before its line feed: reading that runs into the end
// stops past the LF, but the user sees the end where the text ends.
int AtMostEnd(const std::string& text, int at) {
  // For "1.2\n" visible is 3, so a column of 4 becomes 3, the place of the line feed, where Found
  // says that the line ends.
  int visible = static_cast<int>(text.size());
  if (visible > 0 && text.back() == '\n') --visible;
  return at < visible ? at : visible;
}

// Tries the particular explanations before the general ones: no entry at all, a missing separator,
// a word stuck to the last number, a missing word, and last a number that could not be read. Each
// test relies on the earlier ones having returned.
Reason FieldsMissing(const CheckedLine& line) {
  const ParseDetail& d = line.reading.detail;
  const std::string& t = line.text;
  // An entry has 5 date and time fields, 2 + form period fields and 3 words, so fieldsWanted is
  // 10, 11 or 12 for forms 0, 1 and 2.
  int form = d.fieldsWanted - 10;
  int read = d.fieldsRead;
  int at = AtMostEnd(t, d.column);
  Reason r{1 + at, ""};
  bool blanksOnly = true;
  for (char c : t) {
    // What follows a ';' or a NUL does not count, so blanks before a comment are also reported as
    // no entry.
    if (c == ';' || c == '\0') break;
    if (!IsBlank(c)) blanksOnly = false;
  }
  if (blanksOnly) {
    r.column = 0;
    r.text = "no entry: the line holds only blanks, and only lines beginning with ';' or '#', or empty "
             "lines, are comments";
    return r;
  }
  char sep = read > 0 ? SeparatorAfter(form, read) : 0;
  if (sep) {
    // Stepping back over blanks tells whether the separator was matched. With '.' wanted after the
    // day, "5." stopped at 2 finds the '.' and goes on to report the month; "5 6" stopped at 2
    // finds the '5' and reports the missing '.'.
    int back = at - 1;
    while (back >= 0 && IsBlank(t[static_cast<size_t>(back)])) --back;
    bool matched = back >= 0 && t[static_cast<size_t>(back)] == sep;
    if (!matched) {
      r.text = std::string("'") + sep + "' should follow the " + FieldName(form, read - 1) + " right after its digits: " +
               Found(t, at, false);
      r.text += ModeHint(t, at);
      return r;
    }
  }
  const char* field = FieldName(form, read);
  bool atEnd = at >= static_cast<int>(t.size()) || t[static_cast<size_t>(at)] == '\n' ||
               t[static_cast<size_t>(at)] == ';' || t[static_cast<size_t>(at)] == '\0';
  // Index 7 + form is the semaphore, so all the numbers have been read. A digit right before `at`
  // then means that the next word touches the last number, as in "30nul": a blank is missing, not
  // the semaphore.
  if (read == 7 + form && !atEnd && at > 0 && t[static_cast<size_t>(at) - 1] >= '0' &&
      t[static_cast<size_t>(at) - 1] <= '9') {
    r.text = std::string("a blank should part the ") + FieldName(form, read - 1) + " from the semaphore: " +
             Found(t, at, false) + " right after its last digit";
    r.text += ModeHint(t, at);
    return r;
  }
  if (read >= 7 + form) {
    // A word: only the end of the line stops one.
    r.text = std::string("the ") + field + " is missing: " + Found(t, at) +
             " (an entry needs a semaphore, a condition and an action after the period; write nul for no "
             "semaphore or condition)";
    return r;
  }
  // Here read < 7 + form, so the field is one of the numbers of the date, time or period.
  r.text = std::string("the ") + field + " could not be read: " + Found(t, at) + " where a number should be";
  r.text += ModeHint(t, at);
  return r;
}

// The field group a mode character at `at` stands in, told by the fields
// the parser reads from the text before it.
std::string GroupAt(const std::string& text, int at) {
  // Parsing only what precedes the character shows how many fields came before it. After a
  // non-blank it belongs to the last field read, after a blank to the next one. In form 0, text
  // ending in "nul" with 8 fields read gives index 7, the semaphore; 7 fields read and a trailing
  // blank give 7 as well.
  std::string before = text.substr(0, static_cast<size_t>(at));
  ScheduleEntry e;
  ParseDetail d;
  ParseEntry(before.c_str(), static_cast<int>(before.size()), &e, &d);
  bool inWord = !before.empty() && !IsBlank(before.back());
  int index = inWord ? d.fieldsRead - 1 : d.fieldsRead;
  // A fieldsWanted below 10 falls back to form 0 instead of giving a negative form.
  int form = d.fieldsWanted >= 10 ? d.fieldsWanted - 10 : 0;
  return index < 0 ? "date" : FieldGroup(form, index);
}

// Goes by the parser's own ParseField, not by a position in the template as FieldName does,
// because the exit code can be too large too and has no index there.
const char* NumberFieldName(ParseField field) {
  switch (field) {
    case FieldDay: return "day";
    case FieldMonth: return "month";
    case FieldYear: return "year";
    case FieldHour: return "hour";
    case FieldMinute: return "minute";
    case FieldPeriodMonths: return "months of the period";
    case FieldPeriodDays: return "days of the period";
    case FieldPeriodHours: return "hours of the period";
    case FieldPeriodMinutes: return "minutes of the period";
    case FieldExitCode: return "exit code";
    default: return "number";
  }
}

Reason NumberTooLarge(const CheckedLine& line) {
  const ParseDetail& d = line.reading.detail;
  uint64_t largest = LargestValue(d.field);
  std::string bits = largest == UINT32_MAX ? " (32 bits)" : "";
  return Reason{1 + d.column, NumberAt(line.text, d.column) + " is too large for the " + NumberFieldName(d.field) +
                                  ": at most " + std::to_string(largest) + bits +
                                  "; the line is refused rather than read as another number"};
}

// The bytes of a line that the reader cannot keep whole, or a byte the
// fields cannot hold.
Reason UnreadableBytes(const CheckedLine& line) {
  const ParseDetail& d = line.reading.detail;
  switch (line.reading.parse) {
    case ParseLineTooLong:
      // The length comes from `disk`, as `text` holds only the first bytes of such a line. Column
      // 0, because the line is refused as a whole.
      return Reason{0, "the line has " + std::to_string(line.disk.size()) +
                           " bytes with its line end; the scheduler reads at most 254 before the line feed (253 "
                           "before CR LF) as one line, so it refuses the whole line and runs nothing of it (a "
                           "comment may be longer: begin it with ';')"};
    case ParseNulByte:
      return Reason{1 + d.column, "a NUL byte stands here: the scheduler refuses the line, which a NUL would "
                                  "cut short"};
    // MalformedReason sends only three parser results here, so what is left is ParseStrayCr.
    default:
      return Reason{1 + d.column,
                    "a CR (carriage return) stands here, not right before the line feed: the scheduler refuses "
                    "the line (in a file whose lines end in CR alone the lines run together into one)"};
  }
}

Reason UnusableName(const CheckedLine& line) {
  const ScanReading& r = line.reading;
  // The semaphore goes first; the condition is taken as the refused name only when the semaphore
  // is not. The column below must follow the same choice.
  const char* written = r.unusableSemaphore ? r.entry.semaphore : r.entry.condition;
  std::string name = std::string("the ") + (r.unusableSemaphore ? "semaphore " : "condition ") + Quoted(written);
  std::string variable = std::string("%") + r.refusal.variable + "%";
  std::string why;
  switch (r.refusal.why) {
    case NameRefusal::TooLong: why = name + " does not fit in 79 characters once " + variable + " is expanded"; break;
    case NameRefusal::HoldsLineEnd:
      why = name + " cannot be used: the value of " + variable +
            " holds a line end, which no name written in the file can";
      break;
    case NameRefusal::CodePageTooLong:
      why = name + " does not fit in 79 bytes as UTF-8: its line is not UTF-8, so it is read in the ANSI code page " +
            std::to_string(os::CodePage()) + ", where each letter outside ASCII takes two or three bytes";
      break;
    case NameRefusal::DeviceName:
      // For a device, refusal.variable holds the expanded name and not the name of a variable, so
      // it is compared with the written name and quoted only when the two differ.
      if (strcmp(written, r.refusal.variable) != 0) name += " (expands to " + Quoted(r.refusal.variable) + ")";
      why = name + " names a device, not a file: Windows reserves CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to "
                   "LPT9, in any letter case, with any extension and in any folder, so the scheduler never opens it";
      break;
    default: why = name + " is empty once " + variable + " is expanded"; break;
  }
  int at = r.unusableSemaphore ? r.detail.semaphoreColumn : r.detail.conditionColumn;
  return Reason{1 + at, why + ": each run reports the entry and passes it over"};
}

}  // namespace

// The parameter is an int, so a value outside the list can arrive; it gives "unknown".
const char* ParseResultName(int result) {
  switch (result) {
    case ParseOk: return "ok";
    case ParseFieldsMissing: return "fields-missing";
    case ParseNoExitCode: return "no-exit-code";
    case ParseNoMode: return "no-mode";
    case ParseOutOfRange: return "out-of-range";
    case ParseTooLong: return "too-long";
    case ParseModeInName: return "mode-in-name";
    case ParseNumberTooLarge: return "number-too-large";
    case ParseNulByte: return "nul-byte";
    case ParseStrayCr: return "stray-cr";
    case ParseLineTooLong: return "line-too-long";
  }
  return "unknown";
}

// `form` must be 0 to 2 and `index` not negative. In form 1 the period has 3 fields: 5 to 7 are
// its days, hours and minutes, 8 the semaphore, 9 the condition and 10 the action. A larger index
// still gives "action".
const char* FieldName(int form, int index) {
  static const char* const kDate[] = {"day", "month", "year", "hour", "minute"};
  if (index < 5) return kDate[index];
  int period = 2 + form;
  if (index < 5 + period) return kPeriodNames[form][index - 5];
  static const char* const kWords[] = {"semaphore", "condition", "action"};
  int word = index - 5 - period;
  return word < 3 ? kWords[word] : "action";
}

// The bounds must agree with FieldName's: 7 + form is the 5 date and time fields plus the 2 + form
// of the period.
const char* FieldGroup(int form, int index) {
  if (index < 3) return "date";
  if (index < 5) return "time";
  if (index < 7 + form) return "period";
  if (index == 7 + form) return "semaphore";
  if (index == 8 + form) return "condition";
  return "action";
}

Reason MalformedReason(const CheckedLine& line) {
  const ScanReading& r = line.reading;
  const ParseDetail& d = r.detail;
  const std::string& t = line.text;
  // Tested first: such a line is refused for one of its names, so the parser result would not
  // explain it.
  if (r.verdict == LineVerdict::Unusable) return UnusableName(line);
  if (line.number == 1 && (r.parse == ParseNulByte || r.parse == ParseStrayCr) && LooksLikeUtf16(AsRead(line)))
    return Reason{0, "the file is UTF-16 text (two bytes a character), which the scheduler cannot read: save it "
                     "as UTF-8 or ANSI"};
  switch (r.parse) {
    case ParseFieldsMissing:
      return FieldsMissing(line);
    case ParseNoMode: {
      bool comment = d.column < static_cast<int>(t.size()) && t[static_cast<size_t>(d.column)] == ';';
      return Reason{1 + AtMostEnd(t, d.column),
                    comment ? "no mode character (?, !, @, & or ^) stands before the first ';': the action must "
                              "begin with one, and everything from ';' on is a comment"
                            : "no mode character (?, !, @, & or ^) in the line: the action must begin with one"};
    }
    case ParseNoExitCode:
      // No 1 is added, so the column is that of the character just before d.column: a d.column of
      // 20 gives column 20, which is offset 19.
      return Reason{d.column, "'?' has no number after it: it needs the exit code, a number without sign (such as ?7)"};
    case ParseOutOfRange:
      // The month is the only field told apart here; any other out-of-range result is reported as
      // too long a period.
      if (d.field == FieldMonth)
        return Reason{1 + d.column, "the month " + NumberAt(t, d.column) + " is outside 1 to 12"};
      return Reason{1 + d.column,
                    "the period is longer than 2147483647 minutes (about 4083 years), the longest a period may be"};
    case ParseTooLong: {
      if (d.field == FieldAction) {
        // Counts from the start of the action to the end of the text, without the line feed, so
        // the number can be held against the 127 in the message.
        size_t length = strlen(t.c_str() + d.column);
        if (length > 0 && t[static_cast<size_t>(d.column) + length - 1] == '\n') --length;
        return Reason{1 + d.column, "the action text has " + std::to_string(length) +
                                        " characters (its comment included); at most 127 fit"};
      }
      const char* which = d.field == FieldSemaphore ? "semaphore" : "condition";
      return Reason{1 + d.column, std::string("the ") + which + " has " +
                                      std::to_string(WordAt(t, d.column).size()) + " characters; at most 79 fit"};
    }
    case ParseModeInName: {
      char c = t[static_cast<size_t>(d.column)];
      return Reason{1 + d.column,
                    std::string("the mode character '") + c + "' stands inside the " + GroupAt(t, d.column) +
                        ": the action would begin there and be written back after it again at every run, so "
                        "the line is refused (mode characters ? ! @ & ^ may not appear in the date, period, "
                        "semaphore or condition)"};
    }
    case ParseNumberTooLarge:
      return NumberTooLarge(line);
    case ParseNulByte:
    case ParseStrayCr:
    case ParseLineTooLong:
      return UnreadableBytes(line);
    default:
      return Reason{0, "not an entry (parser result " + std::to_string(r.parse) + ")"};
  }
}
