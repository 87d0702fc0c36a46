#include "schedule/entry_writer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>

#include "calendar/calendar.h"
#include "schedule/entry_parser.h"
#include "support/entry_text.h"

namespace {

ScheduleEntry Parsed(const char* text) {
  char line[kLineSize];
  strcpy(line, text);
  ScheduleEntry e{};
  EXPECT_EQ(ParseEntry(line, static_cast<int>(strlen(line)), &e), ParseOk) << text;
  return e;
}

std::string Format(const ScheduleEntry& e) {
  char out[kLineSize];
  int n = FormatEntry(e, out);
  if (n < 0) return "<refused>";
  EXPECT_EQ(static_cast<size_t>(n), strlen(out));
  return std::string(out, static_cast<size_t>(n));
}

TEST(FormatEntry, WritesTheThreeFormsAsTabbedCrLfLines) {
  struct {
    const char* line;
    const char* written;
  } cases[] = {
      {"1.5.1980 10:00 0:30 nul nul @prog.exe arg ;note\n", "1.05.1980\t10:00\t00:30\tnul\tnul\t@prog.exe arg ;note\r\n"},
      {"1.5.1980  02:00   1.00:00 job.sem job.sem @backup.exe /all\n",
       "1.05.1980\t02:00\t1.00:00\tjob.sem\tjob.sem\t@backup.exe /all\r\n"},
      {"2.3.1990 7:5 2.3.04:05 a b &x\n", "2.03.1990\t07:05\t2.3.04:05\ta\tb\t&x\r\n"},
      {"2.3.1990 7:5 12.0.0:0 a b &x\n", "2.03.1990\t07:05\t12.0.00:00\ta\tb\t&x\r\n"},
      // Hours and days carry over: the period is written from its minutes.
      {"1.1.1980 0:0 0:90 a b ^x\n", "1.01.1980\t00:00\t01:30\ta\tb\t^x\r\n"},
      {"1.1.1980 0:0 1.25:00 a b ^x\n", "1.01.1980\t00:00\t2.01:00\ta\tb\t^x\r\n"},
      {"1.1.1980 0:0 0:1440 a b ^x\n", "1.01.1980\t00:00\t1.00:00\ta\tb\t^x\r\n"},
      {"1.1.1980 0:0 1.0.0:1500 a b ^x\n", "1.01.1980\t00:00\t1.1.01:00\ta\tb\t^x\r\n"},
      {"1.1.1980 0:0 35791394:07 a b ^x\n", "1.01.1980\t00:00\t1491308.02:07\ta\tb\t^x\r\n"},
      // "nul" in any case, and no file, is written "nul".
      {"9.12.96 23:59 0:01 NUL Nul ?3\n", "9.12.96\t23:59\t00:01\tnul\tnul\t?3\r\n"},
      // No period: a comment from now on.
      {"1.5.1980 10:00 0:00 x.sem nul !once ;c\n", ";1.05.1980\t10:00\t00:00\tx.sem\tnul\t!once ;c\r\n"},
      {"1.5.1980 10:00 0.0.0:00 x.sem nul !once\n", ";1.05.1980\t10:00\t00:00\tx.sem\tnul\t!once\r\n"},
      // Day, hour and minute are written as they stand, unclamped.
      {"31.2.1980 99:100 0:1 a b !x\n", "31.02.1980\t99:100\t00:01\ta\tb\t!x\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(Parsed(c.line)), c.written) << c.line;
}

TEST(FormatEntry, MonthlyEntryAdvancedOnce) {
  ScheduleEntry e = Parsed("15.1.1980 08:00 1.0.00:00 nul nul !backup\n");
  Advance(e.startDate, e.startTime, e.periodMinutes, e.periodMonths);
  EXPECT_EQ(Format(e), "15.02.1980\t08:00\t1.0.00:00\tnul\tnul\t!backup\r\n");
  // The entry keeps its empty names, so no semaphore is taken for it.
  EXPECT_STREQ(e.semaphore, "");
  EXPECT_STREQ(e.condition, "");
}

TEST(FormatEntry, RefusesALineTheReaderWouldCut) {
  // 10.10.1980 TAB 10:10 TAB 10:10 TAB sem TAB cond TAB action CR LF
  ScheduleEntry e = Parsed("10.10.1980 10:10 0:610 s c !x\n");
  const std::string sem(79, 's'), cond(79, 'c');
  strcpy(e.semaphore, sem.c_str());
  strcpy(e.condition, cond.c_str());
  const size_t fixed = strlen("10.10.1980\t10:10\t10:10\t\t\t\r\n") + 2 * 79;
  const std::string action = "!" + std::string(kLongestWrittenLine - fixed - 1, 'a');
  strcpy(e.actionText, action.c_str());
  EXPECT_EQ(Format(e).size(), 255u);

  strcat(e.actionText, "a");
  char out[kLineSize];
  memset(out, 'Z', sizeof out);
  EXPECT_EQ(FormatEntry(e, out), -1);
  EXPECT_EQ(out[0], 'Z') << "nothing may be written for a refused line";

  // The leading ';' of a one-shot entry counts too.
  e.actionText[strlen(e.actionText) - 1] = '\0';
  e.periodMinutes = 0;
  EXPECT_EQ(FormatEntry(e, out), -1);
}

// Generated entries that the line format can carry: names of non-blank
// bytes without ';' or mode characters and not "nul", actions of one mode
// character and any bytes but LF, NUL and CR.
class EntryGenerator {
 public:
  explicit EntryGenerator(unsigned seed) : rng_(seed) {}

  ScheduleEntry Next() {
    ScheduleEntry e{};
    long_ = Chance(4);  // near the length limit on either side
    e.startDate.day = static_cast<uint8_t>(Pick(0, 255));
    e.startDate.month = static_cast<uint8_t>(Pick(1, 12));
    e.startDate.year = static_cast<uint16_t>(Chance(4) ? Pick(0, 65535) : Pick(1980, 2100));
    e.startTime.hour = static_cast<uint8_t>(Chance(8) ? Pick(0, 255) : Pick(0, 23));
    e.startTime.minute = static_cast<uint8_t>(Chance(8) ? Pick(0, 255) : Pick(0, 59));
    e.periodMonths = static_cast<uint8_t>(Chance(3) ? Pick(0, 255) : 0);
    switch (Pick(0, 4)) {
      case 0: e.periodMinutes = 0; break;
      case 1: e.periodMinutes = Pick(0, 1439); break;
      case 2: e.periodMinutes = Pick(0, 100) * 1440; break;
      case 3: e.periodMinutes = Pick(0, INT32_MAX); break;
      default: e.periodMinutes = INT32_MAX - Pick(0, 2); break;
    }
    Name(e.semaphore);
    Name(e.condition);
    const char modes[] = "?!@&^";
    int m = Pick(0, 4);
    std::string action(1, modes[m]);
    e.mode = static_cast<ActionMode>(m);
    if (e.mode == ModeExitCode) {
      unsigned code = static_cast<unsigned>(Pick(0, 100000));
      e.exitCode = static_cast<uint8_t>(code);
      action += std::string(static_cast<size_t>(Pick(0, 2)), ' ') + std::to_string(code);
    }
    int extra = long_ ? Pick(70, 127) : Pick(0, 30);
    if (e.mode == ModeExitCode && extra > static_cast<int>(action.size())) action += ' ';  // the code ends here
    while (static_cast<int>(action.size()) < extra) action += Byte(" \t\v;%?!@&^abcXYZ019.:*\\\x80\xff");
    if (action.size() > 127) action.resize(127);
    strcpy(e.actionText, action.c_str());
    return e;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  bool Chance(int in) { return Pick(1, in) == 1; }
  char Byte(const char* from) { return from[Pick(0, static_cast<int>(strlen(from)) - 1)]; }

  void Name(char* out) {
    if (!long_ && Chance(3)) {
      out[0] = '\0';
      return;
    }
    std::string s;
    int len = long_ ? Pick(50, 79) : Pick(1, 12);
    while (static_cast<int>(s.size()) < len) s += Byte("abcxyzNUL0123456789.:%*\\#-+_~\x80\xff");
    if (s.size() == 3 && (s[0] | 0x20) == 'n' && (s[1] | 0x20) == 'u' && (s[2] | 0x20) == 'l') s += 'x';
    strcpy(out, s.c_str());
  }

  std::mt19937 rng_;
  bool long_ = false;
};

TEST(FormatEntry, ParsingAWrittenLineGivesTheEntryBack) {
  EntryGenerator gen(20240517);
  int written = 0, refused = 0, oneShots = 0;
  for (int i = 0; i < 20000; ++i) {
    const ScheduleEntry e = gen.Next();
    char out[kLineSize];
    int n = FormatEntry(e, out);
    if (n < 0) {
      ++refused;
      continue;
    }
    ++written;
    ASSERT_GE(n, 2);
    ASSERT_EQ(std::string(out + n - 2), "\r\n");
    // As the reader hands it over: CR LF becomes LF. A one-shot's line is a
    // comment; without its ';' it is the entry again.
    out[n - 2] = '\n';
    out[n - 1] = '\0';
    char* line = out;
    if (!HasPeriod(e)) {
      ASSERT_EQ(out[0], ';');
      ++line;
      ++oneShots;
    } else {
      ASSERT_FALSE(IsCommentLine(line)) << line;
    }
    ScheduleEntry back;
    memset(&back, 0x5a, sizeof back);
    ASSERT_EQ(ParseEntry(line, static_cast<int>(strlen(line)), &back), ParseOk) << EntryText(e);
    EXPECT_EQ(EntryText(back), EntryText(e));
    EXPECT_EQ(back.startDate.weekday, 0);
    EXPECT_EQ(back.startTime.second, 0);
    EXPECT_EQ(back.startTime.hundredths, 0);
    if (HasFailure()) break;
  }
  // The generator must reach both sides of the length limit, and one-shots.
  EXPECT_GT(written, 10000);
  EXPECT_GT(refused, 100);
  EXPECT_GT(oneShots, 100);
}

}  // namespace
