#include "schedule/entry_parser.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "support/entry_text.h"

namespace {

struct Parsed {
  int result;
  ScheduleEntry entry;
  ParseDetail detail;
  int shown;  // bytes of the line a report shows
};

Parsed Parse(const std::string& text) {
  Parsed p{};
  char line[kLineSize];
  if (text.size() >= sizeof line) {
    ADD_FAILURE() << "longer than the reader's lines: " << text;
    return p;
  }
  memset(line, 'Z', sizeof line);
  memcpy(line, text.data(), text.size());
  line[text.size()] = '\0';
  memset(&p.entry, 0x5a, sizeof p.entry);
  int length = static_cast<int>(text.size());
  p.result = ParseEntry(line, length, &p.entry, &p.detail);
  EXPECT_EQ(std::string(line, text.size()), text) << "the line must be left as it was";
  p.shown = ShownLength(line, length, p.result);
  return p;
}

struct GoodCase {
  const char* line;
  const char* expected;  // as EntryText() shows the entry
};

TEST(ParseEntry, ReadsTheThreePeriodForms) {
  const GoodCase cases[] = {
      {"1.5.1980 10:00 0:30 nul nul @prog.exe arg ;note\n",
       "1.5.1980 10:0 period 0 months 30 min sem '' cond '' mode 2 code 0 action '@prog.exe arg ;note'"},
      {"1.5.1980 02:00 1.00:00 job.sem job.sem @backup.exe /all\n",
       "1.5.1980 2:0 period 0 months 1440 min sem 'job.sem' cond 'job.sem' mode 2 code 0 action '@backup.exe /all'"},
      {"15.1.1980 08:00 1.0.00:00 nul nul !backup\n",
       "15.1.1980 8:0 period 1 months 0 min sem '' cond '' mode 1 code 0 action '!backup'"},
      {"2.3.1990 7:5 2.3.04:05 a b &x\n",
       "2.3.1990 7:5 period 2 months 4565 min sem 'a' cond 'b' mode 3 code 0 action '&x'"},
      // Fields beyond their units are summed, not refused.
      {"1.1.1980 0:0 0:90 a b ^x\n", "1.1.1980 0:0 period 0 months 90 min sem 'a' cond 'b' mode 4 code 0 action '^x'"},
      {"1.1.1980 0:0 1.25:00 a b ^x\n",
       "1.1.1980 0:0 period 0 months 2940 min sem 'a' cond 'b' mode 4 code 0 action '^x'"},
      {"1.1.1980 0:0 0:00 a b ^x\n", "1.1.1980 0:0 period 0 months 0 min sem 'a' cond 'b' mode 4 code 0 action '^x'"},
      // The last line of a file may lack its LF.
      {"1.1.1980 0:0 0:01 a b !x y", "1.1.1980 0:0 period 0 months 1 min sem 'a' cond 'b' mode 1 code 0 action '!x y'"},
  };
  for (const GoodCase& c : cases) {
    Parsed p = Parse(c.line);
    EXPECT_EQ(p.result, ParseOk) << c.line;
    EXPECT_EQ(EntryText(p.entry), c.expected) << c.line;
  }
}

TEST(ParseEntry, ScanningRules) {
  const GoodCase cases[] = {
      // Every blank parts fields: space, tab, CR, LF, vertical tab, form feed.
      {"  1.5.1980\t\v10:00\f0:30\n nul\tnul  !x\n",
       "1.5.1980 10:0 period 0 months 30 min sem '' cond '' mode 1 code 0 action '!x'"},
      // A blank after '.' or ':' is allowed.
      {"1. 5.\t1980 10: 00 1.\t2: 3 a b !x\n",
       "1.5.1980 10:0 period 0 months 1563 min sem 'a' cond 'b' mode 1 code 0 action '!x'"},
      // Numbers as large as their fields hold, and leading zeros however many.
      {"255.12.65535 255:255 255.1491308.00:00 a b !x\n",
       "255.12.65535 255:255 period 255 months 2147483520 min sem 'a' cond 'b' mode 1 code 0 action '!x'"},
      {"0000000000000000001.01.0001980 00000000000010:5 0:2147483647 a b !x\n",
       "1.1.1980 10:5 period 0 months 2147483647 min sem 'a' cond 'b' mode 1 code 0 action '!x'"},
      // No range test on day, hour and minute: the calendar normalises them.
      {"0.2.1980 99:99 0:1 a b !x\n", "0.2.1980 99:99 period 0 months 1 min sem 'a' cond 'b' mode 1 code 0 action '!x'"},
      // A two-digit year is the year it says.
      {"16.5.96 10:00 1.0.00:00 a b !x\n",
       "16.5.96 10:0 period 1 months 0 min sem 'a' cond 'b' mode 1 code 0 action '!x'"},
      // "nul" in any case is no file; anything else is a name.
      {"1.1.1980 0:0 0:1 NUL Nul !x\n", "1.1.1980 0:0 period 0 months 1 min sem '' cond '' mode 1 code 0 action '!x'"},
      {"1.1.1980 0:0 0:1 nUl nul.x !x\n",
       "1.1.1980 0:0 period 0 months 1 min sem '' cond 'nul.x' mode 1 code 0 action '!x'"},
      {"1.1.1980 0:0 0:1 nu %TEMP%\\*.sem !x\n",
       "1.1.1980 0:0 period 0 months 1 min sem 'nu' cond '%TEMP%\\*.sem' mode 1 code 0 action '!x'"},
      // The action starts at the first mode character, even inside the third word.
      {"1.1.1980 0:0 0:1 a b x@y z\n", "1.1.1980 0:0 period 0 months 1 min sem 'a' cond 'b' mode 2 code 0 action '@y z'"},
      // The action runs to the end of the line, comment and blanks included.
      {"1.1.1980 0:0 0:1 a b ! x ;c; d\v e \n",
       "1.1.1980 0:0 period 0 months 1 min sem 'a' cond 'b' mode 1 code 0 action '! x ;c; d\v e '"},
  };
  for (const GoodCase& c : cases) {
    Parsed p = Parse(c.line);
    EXPECT_EQ(p.result, ParseOk) << c.line;
    EXPECT_EQ(EntryText(p.entry), c.expected) << c.line;
  }
}

TEST(ParseEntry, ExitCodes) {
  struct {
    const char* action;
    int result;
    int code;
  } cases[] = {
      {"?3", ParseOk, 3},      {"? 3", ParseOk, 3},      {"?\t3 ;x", ParseOk, 3}, {"?300", ParseOk, 44},
      {"?0", ParseOk, 0},      {"?255", ParseOk, 255},   {"?4294967295", ParseOk, 255},
      {"?", ParseNoExitCode, 0}, {"?  ", ParseNoExitCode, 0}, {"?-1", ParseNoExitCode, 0},
      {"?+5", ParseNoExitCode, 0}, {"?x3", ParseNoExitCode, 0}, {"?;3", ParseNoExitCode, 0},
  };
  for (const auto& c : cases) {
    const std::string line = std::string("1.5.1980 10:00 0:30 run.sem nul ") + c.action + "\n";
    Parsed p = Parse(line);
    EXPECT_EQ(p.result, c.result) << line;
    if (c.result != ParseOk) {
      EXPECT_EQ(p.detail.column, 33) << line;  // just after the '?'
      continue;
    }
    EXPECT_EQ(p.entry.mode, ModeExitCode) << line;
    EXPECT_EQ(p.entry.exitCode, c.code) << line;
    EXPECT_STREQ(p.entry.semaphore, "run.sem") << line;
    EXPECT_STREQ(p.entry.actionText, c.action) << line;
  }
}

TEST(ParseEntry, MalformedLines) {
  struct {
    const char* line;
    int result;
    const char* shown;  // as a report shows it; nullptr: whole
    int fieldsRead, fieldsWanted, column;
  } cases[] = {
      {"   \t\n", ParseFieldsMissing, "   \t\n", 0, 10, 5},
      {"", ParseFieldsMissing, "", 0, 10, 0},
      // A sign ends the number reading.
      {"1.5.+1980 10:00 0:30 a b !x\n", ParseFieldsMissing, nullptr, 2, 10, 4},
      {"1.5.1980 10:-5 0:30 a b !x\n", ParseFieldsMissing, nullptr, 4, 10, 12},
      // '.' and ':' must follow the number directly.
      {"1 .5.1980 10:00 0:30 a b !x\n", ParseFieldsMissing, nullptr, 1, 10, 1},
      {"1.5.1980 10 :00 0:30 a b !x\n", ParseFieldsMissing, nullptr, 4, 10, 11},
      {"1.5.1980 10:00 0 :30 a b !x\n", ParseFieldsMissing, nullptr, 6, 10, 16},
      // Year and hour without a blank run into one number.
      {"1.5.198010:00 0:30 a b !x\n", ParseFieldsMissing, nullptr, 3, 10, 10},
      // The period and the semaphore must be parted by a blank, in each form.
      {"1.1.2026 10:00 0:30nul nul ?1\n", ParseFieldsMissing, nullptr, 7, 10, 19},
      {"1.1.2026 10:00 1.00:30nul nul ?1\n", ParseFieldsMissing, nullptr, 8, 11, 22},
      {"1.1.2026 10:00 1.0.00:30nul nul ?1\n", ParseFieldsMissing, nullptr, 9, 12, 24},
      {"1.1.2026 10:00 0:30?1\n", ParseFieldsMissing, nullptr, 7, 10, 19},
      // The days template gets furthest and is the one reported.
      {"1.5.1980 10:00 1.00 a b !x\n", ParseFieldsMissing, nullptr, 7, 11, 19},
      {"1.5.1980 10:00 1.2.3 a b !x\n", ParseFieldsMissing, nullptr, 8, 12, 20},
      {"1.5.1980 10:00 0:30 nul nul\n", ParseFieldsMissing, nullptr, 9, 10, 28},
      // Fields are read in the line cut at its comment, and it is shown so.
      {"1.5.1980 10:00 0:30 nul ;nul !x\n", ParseFieldsMissing, "1.5.1980 10:00 0:30 nul ", 8, 10, 24},
      {"1.5.1980 10:00 0:30 a b prog.exe\n", ParseNoMode, nullptr, 10, 10, 33},
      {"1.5.1980 10:00 0:30 a b prog.exe ;!x\n", ParseNoMode, "1.5.1980 10:00 0:30 a b prog.exe ", 10, 10, 33},
      {"1.5.1980 10:00 1.0:30 a b prog.exe\n", ParseNoMode, nullptr, 11, 11, 35},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.line);
    EXPECT_EQ(p.result, c.result) << c.line;
    EXPECT_EQ(std::string(c.line, static_cast<size_t>(p.shown)), c.shown ? c.shown : c.line) << c.line;
    EXPECT_EQ(p.detail.fieldsRead, c.fieldsRead) << c.line;
    EXPECT_EQ(p.detail.fieldsWanted, c.fieldsWanted) << c.line;
    EXPECT_EQ(p.detail.column, c.column) << c.line;
    EXPECT_EQ(p.detail.field, FieldNone) << c.line;
  }
}

// Our own rules for what does not fit the entry: reported, never cut or
// wrapped.
TEST(ParseEntry, OutOfRangeAndTooLong) {
  const std::string name79(79, 'n'), name80(80, 'n');
  const std::string action127 = "!" + std::string(126, 'a'), action128 = "!" + std::string(127, 'a');
  struct {
    std::string line;
    int result;
    ParseField field;
    int column;
  } cases[] = {
      {"1.0.1980 0:0 0:1 a b !x\n", ParseOutOfRange, FieldMonth, 2},
      {"1.13.1980 0:0 0:1 a b !x\n", ParseOutOfRange, FieldMonth, 2},
      {"1. 269.1980 0:0 0:1 a b !x\n", ParseOutOfRange, FieldMonth, 3},  // not its low 8 bits, 13
      {"1.257.1980 0:0 0:1 a b !x\n", ParseOutOfRange, FieldMonth, 2},   // nor 1
      {"1.12.1980 0:0 0:1 a b !x\n", ParseOk, FieldNone, 22},
      {"1.1.1980 0:0 0:4294967295 a b !x\n", ParseOutOfRange, FieldPeriod, 13},
      {"1.1.1980 0:0 35791394:07 a b !x\n", ParseOk, FieldNone, 29},  // INT32_MAX minutes
      {"1.1.1980 0:0 35791394:08 a b !x\n", ParseOutOfRange, FieldPeriod, 13},
      {"1.1.1980 0:0 1491308.02:07 a b !x\n", ParseOk, FieldNone, 31},
      {"1.1.1980 0:0 1491308.02:08 a b !x\n", ParseOutOfRange, FieldPeriod, 13},
      {"1.1.1980 0:0 5.4294967295.00:00 a b !x\n", ParseOutOfRange, FieldPeriod, 13},
      // Sums that 32-bit arithmetic would wrap into a short period.
      {"1.1.1980 0:0 2982617.00:00 a b !x\n", ParseOutOfRange, FieldPeriod, 13},
      {"1.1.1980 0:0 71582789:00 a b !x\n", ParseOutOfRange, FieldPeriod, 13},
      {"1.1.1980 0:0 0:1 " + name79 + " " + name79 + " !x\n", ParseOk, FieldNone, 177},
      {"1.1.1980 0:0 0:1 " + name80 + " b !x\n", ParseTooLong, FieldSemaphore, 17},
      {"1.1.1980 0:0 0:1 a " + name80 + " !x\n", ParseTooLong, FieldCondition, 19},
      {"1.1.1980 0:0 0:1 a b " + action127 + "\n", ParseOk, FieldNone, 21},
      {"1.1.1980 0:0 0:1 a b " + action128 + "\n", ParseTooLong, FieldAction, 21},
      {"1.1.1980 0:0 0:1 a b " + action128, ParseTooLong, FieldAction, 21},
      {"1.1.1980 0:0 0:1 a b ! ;" + std::string(126, 'c') + "\n", ParseTooLong, FieldAction, 21},
      // A mode character inside the semaphore or condition would start the
      // action there, and every rewrite would write that text again.
      {"1.1.1980 0:0 0:1 a!b nul @x\n", ParseModeInName, FieldSemaphore, 18},
      {"1.1.1980 0:0 0:1 a c^d @x\n", ParseModeInName, FieldCondition, 20},
      {"1.1.1980 0:0 0:1 ? nul @x\n", ParseModeInName, FieldSemaphore, 17},
      {"1.1.1980 0:0 0:1 nul co?7 !x\n", ParseModeInName, FieldCondition, 23},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.line);
    EXPECT_EQ(p.result, c.result) << c.line;
    EXPECT_EQ(p.detail.field, c.field) << c.line;
    EXPECT_EQ(p.detail.column, c.column) << c.line;
  }
  // What fits is taken whole.
  Parsed names = Parse("1.1.1980 0:0 0:1 " + name79 + " " + name79 + " !x\n");
  EXPECT_EQ(names.entry.semaphore, name79);
  EXPECT_EQ(names.entry.condition, name79);
  EXPECT_EQ(Parse("1.1.1980 0:0 0:1 a b " + action127 + "\n").entry.actionText, action127);
  EXPECT_EQ(Parse("1.1.1980 0:0 35791394:07 a b !x\n").entry.periodMinutes, INT32_MAX);
  EXPECT_EQ(Parse("1.1.1980 0:0 1491308.02:07 a b !x\n").entry.periodMinutes, INT32_MAX);
}

// A number is never narrowed into its field: a value too large for it
// would be read as another (4294967296 minutes as none, year 65537 as 1).
TEST(ParseEntry, NumbersTooLargeForTheirFields) {
  struct {
    std::string line;
    int result;
    ParseField field;
    int column;
  } cases[] = {
      {"256.1.2020 07:00 1:00 a b !x\n", ParseNumberTooLarge, FieldDay, 0},
      {"300.1.2020 07:00 1:00 a b !x\n", ParseNumberTooLarge, FieldDay, 0},
      {"1.1.65536 07:00 1:00 a b !x\n", ParseNumberTooLarge, FieldYear, 4},
      {"1.1.65537 07:00 1:00 a b !x\n", ParseNumberTooLarge, FieldYear, 4},
      {"1.1.2020 256:00 1:00 a b !x\n", ParseNumberTooLarge, FieldHour, 9},
      {"1.1.2020 07:256 1:00 a b !x\n", ParseNumberTooLarge, FieldMinute, 12},
      {"1.1.2020 07:00 4294967296:00 a b !x\n", ParseNumberTooLarge, FieldPeriodHours, 15},
      {"1.1.2020 07:00 0:99999999999999999999999 a b !x\n", ParseNumberTooLarge, FieldPeriodMinutes, 17},
      {"1.1.2020 07:00 4294967296.00:00 a b !x\n", ParseNumberTooLarge, FieldPeriodDays, 15},
      {"1.1.2020 07:00 256.0.00:00 a b !x\n", ParseNumberTooLarge, FieldPeriodMonths, 15},
      {"1.1.2020 07:00 99999999.0.00:00 a b !x\n", ParseNumberTooLarge, FieldPeriodMonths, 15},
      {"1.1.2020 07:00 1.2.3:4294967296 a b !x\n", ParseNumberTooLarge, FieldPeriodMinutes, 21},
      {"1.1.2020 07:00 1:00 a b ?4294967296\n", ParseNumberTooLarge, FieldExitCode, 25},
      {"1.1.2020 07:00 1:00 a b ? 18446744073709551617\n", ParseNumberTooLarge, FieldExitCode, 26},
      // The first in the line is the one reported.
      {"999.999.99999 999:999 1:00 a b !x\n", ParseNumberTooLarge, FieldDay, 0},
      {"1.999.99999 999:999 1:00 a b !x\n", ParseOutOfRange, FieldMonth, 2},
      // Each number may fit while their sum does not.
      {"1.1.2020 07:00 4294967295.00:00 a b !x\n", ParseOutOfRange, FieldPeriod, 15},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.line);
    EXPECT_EQ(p.result, c.result) << c.line;
    EXPECT_EQ(p.detail.field, c.field) << c.line;
    EXPECT_EQ(p.detail.column, c.column) << c.line;
    EXPECT_EQ(p.shown, static_cast<int>(c.line.size())) << c.line;
  }
  EXPECT_EQ(LargestValue(FieldDay), 255u);
  EXPECT_EQ(LargestValue(FieldYear), 65535u);
  EXPECT_EQ(LargestValue(FieldPeriodMonths), 255u);
  EXPECT_EQ(LargestValue(FieldPeriodMinutes), 4294967295u);
  EXPECT_EQ(LargestValue(FieldPeriod), 2147483647u);
}

// Bytes no entry holds: a zero byte, and a CR that does not end the line
// (what a file with CR line ends is left with). Wherever they stand, the
// comment included.
TEST(ParseEntry, ZeroBytesAndStrayCarriageReturns) {
  struct {
    std::string line;
    int result;
    int column;
  } cases[] = {
      {std::string("1.1.2020 07:00 1:00 a b !echo x\0rest\n", 37), ParseNulByte, 31},
      {std::string("\0\n", 2), ParseNulByte, 0},
      {std::string("1.1.2020 07:00 1:00 a b !x ;\0\n", 30), ParseNulByte, 28},
      {"1.1.2020 07:00 1:00 a b !x\ry\n", ParseStrayCr, 26},
      {"1.1.2020 07:00 1:00 a b !x ;c\r\n", ParseStrayCr, 29},  // a CR left before a CR LF
      {"1.1.2020 07:00 1:00 a b !x\r", ParseStrayCr, 26},        // a last line ending in CR
      {"1.1.2020 07:00 1:00 nul nul !a\r2.1.2020 07:00 1:00 nul nul !b\r", ParseStrayCr, 30},
      // The first of them is the one reported.
      {std::string("a\0b\rc\n", 6), ParseNulByte, 1},
      {std::string("a\rb\0c\n", 6), ParseStrayCr, 1},
  };
  for (const auto& c : cases) {
    Parsed p = Parse(c.line);
    EXPECT_EQ(p.result, c.result) << c.line;
    EXPECT_EQ(p.detail.column, c.column) << c.line;
  }
}

TEST(ParseLine, ALineTooLongIsNeverParsed) {
  ScheduleLine line;
  const std::string start = "1.1.2020 07:00 1:00 nul nul !echo ";
  memcpy(line.text, start.data(), start.size());
  memset(line.text + start.size(), 'a', kLongestLine - start.size());
  line.text[kLongestLine] = '\0';
  line.length = kLongestLine;
  line.tooLong = true;
  line.diskLength = 300;
  ScheduleEntry entry;
  ParseDetail detail;
  EXPECT_EQ(ParseLine(line, &entry, &detail), ParseLineTooLong);
  line.tooLong = false;
  EXPECT_EQ(ParseLine(line, &entry, &detail), ParseTooLong) << "its action, read whole, is too long";
}

TEST(IsCommentLine, FirstByteDecides) {
  EXPECT_TRUE(IsCommentLine(";1.5.1980 10:00 0:30 a b !x\n"));
  EXPECT_TRUE(IsCommentLine("#anything\n"));
  EXPECT_TRUE(IsCommentLine("\n"));
  EXPECT_FALSE(IsCommentLine(" ;x\n"));
  EXPECT_FALSE(IsCommentLine("   \n"));
}

}  // namespace

// Where the words begin, for a checker that shows what was read and what
// was dropped: the action may begin after the third word.
TEST(ParseEntry, TellsWhereTheWordsBegin) {
  struct Case {
    const char* line;
    int semaphore, condition, third, action;
  } cases[] = {
      {"1.5.1980 10:00 0:30 nul nul @x\n", 20, 24, 28, 28},
      {"1.5.1980 10:00 1:00 :00 nul nul @x\n", 20, 24, 28, 32},
      {"1.5.1980 10:00 1.0.00:00  a\tb  extra x@y ;z\n", 26, 28, 31, 38},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.line);
    ASSERT_EQ(p.result, ParseOk) << c.line;
    EXPECT_EQ(p.detail.semaphoreColumn, c.semaphore) << c.line;
    EXPECT_EQ(p.detail.conditionColumn, c.condition) << c.line;
    EXPECT_EQ(p.detail.thirdWordColumn, c.third) << c.line;
    EXPECT_EQ(p.detail.column, c.action) << c.line;
  }
}
