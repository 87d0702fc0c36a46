#include "schedule/line_screen.h"

#include <gtest/gtest.h>

#include <string.h>

#include <climits>
#include <map>

#include <random>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "os/fault.h"
#include "os/files.h"
#include "schedule/entry_parser.h"
#include "support/temp_dir.h"

namespace {

struct Seen {
  std::string line;  // as ReadLine returns it
  Screened screened;
  int64_t start;
};

std::string Shown(const std::string& s) {
  std::string out;
  for (char ch : s) {
    unsigned c = static_cast<unsigned char>(ch);
    if (c >= 32 && c < 127) out += ch;
    else out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  }
  return out;
}

// The forms this machine runs: each must give the same answers.
std::vector<ScreenForm> Forms() {
  std::vector<ScreenForm> forms = {ScreenForm::Portable};
  if (HasScreenForm(ScreenForm::Avx512)) forms.push_back(ScreenForm::Avx512);
  return forms;
}

// Screens every line of `file` where the reader holds it, in every form,
// then takes it as ReadLine would.
std::vector<Seen> ScreenFile(const TempDir& dir, const std::string& file, int blockSize = kBlockSize) {
  WriteFile(dir / "events.shd", file);
  os::Handle h = os::OpenExisting((dir / "events.shd").c_str());
  EXPECT_NE(h, os::kNoHandle);
  static LineReader reader;
  ResetReader(reader, h, blockSize);
  std::vector<Seen> seen;
  LineSpan span;
  while (NextLineSpan(reader, &span) > 0) {
    Seen s;
    s.screened = ScreenLine(span, &s.start, ScreenForm::Portable);
    for (ScreenForm form : Forms()) {
      int64_t start = -1;
      Screened other = ScreenLine(span, &start, form);
      EXPECT_EQ(other, s.screened);
      if (other == Screened::Entry) {
        EXPECT_EQ(start, s.start);
      }
    }
    int n = TakeLine(reader, span);
    s.line.assign(reader.line, static_cast<size_t>(n));
    seen.push_back(s);
  }
  os::CloseFile(h);
  return seen;
}

// What the screen says must hold: a comment is one, an entry parses with
// that start and a condition that expansion leaves as it is.
void ExpectScreenHolds(const Seen& s) {
  SCOPED_TRACE(Shown(s.line));
  char line[kLineSize];
  memcpy(line, s.line.c_str(), s.line.size() + 1);
  if (s.screened == Screened::Comment) {
    EXPECT_TRUE(IsCommentLine(line));
    return;
  }
  EXPECT_FALSE(IsCommentLine(line));
  if (s.screened != Screened::Entry) return;
  ScheduleEntry e;
  ASSERT_EQ(ParseEntry(line, &e), ParseOk);
  EXPECT_EQ(s.start, MinutesSinceEpoch(e.startDate, e.startTime));
  EXPECT_EQ(strchr(e.condition, '%'), nullptr);
}

// Lines near the grammar: half of them entries of every usual form, the
// others with each part now and then wrong, unusual or at a limit.
std::string NearEntryLine(std::mt19937& rng) {
  const bool wild = rng() % 2;
  auto odd = [&](unsigned oneIn) { return wild && rng() % oneIn == 0; };
  auto pick = [&](std::initializer_list<const char*> options) {
    return std::string(options.begin()[rng() % options.size()]);
  };
  auto digits = [&](int most) {
    std::string s;
    int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(most));
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  auto number = [&] { return odd(8) ? digits(6) : digits(rng() % 4 ? 2 : 4); };
  auto sep = [&](const char* usual) { return odd(12) ? pick({".", ":", ",", ". ", " .", ""}) : std::string(usual); };
  auto gap = [&] { return odd(10) ? pick({"\v", "\f", "\r", "", ";", "x"}) : pick({"\t", " ", "  ", "\t "}); };
  auto name = [&] {
    if (odd(4)) return rng() % 2 ? pick({"a!b", "x;y", "%TEMP%\\job", "50%", "@"}) : std::string(60 + rng() % 30, 'n');
    return pick({"job.sem", "flags/hold.00010", "flags/hold*.00020", "nul", "NUL", "Nul", "c?.x"});
  };
  std::string s = odd(10) ? pick({" ", "\t", "\r"}) : "";
  s += number() + sep(".") + (odd(10) ? pick({"0", "13", "257", "00", "012"}) : std::to_string(1 + rng() % 12)) +
       sep(".") + (rng() % 6 ? std::string("2") + digits(3) : number());
  s += gap() + number() + sep(":") + number() + gap();
  switch (odd(4) ? 3 : rng() % 3) {
    case 0: s += number() + sep(":") + number(); break;
    case 1: s += number() + sep(".") + number() + sep(":") + number(); break;
    case 2: s += number() + sep(".") + number() + sep(".") + number() + sep(":") + number(); break;
    default: s += pick({"1.2.3.4:5", "12", "1:2:3", "99999999:00", "0:4294967295"});
  }
  s += gap() + name() + gap() + name() + gap();
  if (rng() % 5 == 0) s += odd(2) ? pick({";", "%"}) : pick({"word ", "x"});
  std::string action = odd(4) ? pick({"", "#", "?"}) : pick({"@", "!", "&", "^", "?"});
  if (action == "?") action += odd(3) ? pick({"", " ", "-1", "+5", "x"}) : pick({"3", " 12", "\t7"});
  action += std::string(rng() % (wild ? 140 : 60), 'a');
  if (rng() % 3 == 0) action += pick({" ;note", ";", " %X% ;c"});
  s += action;
  if (odd(15)) s[rng() % s.size()] = pick({"\0", "\n", "\xff", "%", ";"})[0];
  return s + pick({"\r\n", "\n", "\n", "\r\r\n", " \r\n"});
}

TEST(LineScreenTest, FastClassesAgreeWithTheByteByByteOnes) {
  std::mt19937 rng(64);
  char bytes[64];
  for (int round = 0; round < 20000; ++round) {
    // Every byte value, and schedule text.
    static const char kText[] = " \t\r\n\v\f0123456789.:?@!&^;%#a/";
    for (char& c : bytes) c = round % 2 ? static_cast<char>(rng()) : kText[rng() % (sizeof kText - 1)];
    ByteClasses slow = ClassifyBytes(bytes);
    for (ScreenForm form : Forms()) {
      ByteClasses fast = ClassifyBytes(bytes, form);
      ASSERT_EQ(fast.blank, slow.blank);
      ASSERT_EQ(fast.digit, slow.digit);
      ASSERT_EQ(fast.dot, slow.dot);
      ASSERT_EQ(fast.colon, slow.colon);
      ASSERT_EQ(fast.special, slow.special);
      ASSERT_EQ(fast.lf, slow.lf);
      ASSERT_EQ(fast.nul, slow.nul);
      ASSERT_EQ(fast.end, slow.lf | slow.nul);
    }
  }
}

TEST(LineScreenTest, WhatItReadsIsWhatTheParserReads) {
  TempDir dir;
  std::mt19937 rng(1980);
  std::string file;
  for (int i = 0; i < 40000; ++i) file += NearEntryLine(rng);
  file += "1.1.2100 00:00 00:01 nul nul @last line without LF";
  int entries = 0, unsure = 0, parsed = 0;
  // Blocks of a few hundred bytes put block ends inside many lines.
  for (int blockSize : {kBlockSize, 301}) {
    for (const Seen& s : ScreenFile(dir, file, blockSize)) {
      ExpectScreenHolds(s);
      entries += s.screened == Screened::Entry;
      unsure += s.screened == Screened::Unsure;
      char line[kLineSize];
      memcpy(line, s.line.c_str(), s.line.size() + 1);
      ScheduleEntry e;
      parsed += !IsCommentLine(line) && ParseEntry(line, &e) == ParseOk;
    }
  }
  // The screen must still read most entries itself.
  EXPECT_GT(entries, parsed * 3 / 4);
  EXPECT_GT(unsure, 20000);
}

TEST(LineScreenTest, TheUsualLinesAreReadWithoutParsing) {
  TempDir dir;
  const char* lines[] = {
      "1.5.1980 10:00 0:30 nul nul @prog.exe arg ;note\r\n",
      "15.1.1980\t08:00\t1.0.00:00\tnul\tnul\t!backup\r\n",
      "  01.05.2100  23:59  30.23:59  job.sem  flags/hold*.00010  ^/usr/bin/backup /data\n",
      "1.12.2999\t0:0\t1.2.3:4\tNUL\tnul\t?12\n",
      "1.1.2100\t00:00\t00:01\ta\tb\tword &after a word\r\n",
      "1.1.2100\t00:00\t00:01\tnul\tnul\t? 3 ;exit code after a blank\n",
      "9999.12.9999 9999:9999 9999.9999.9999:9999 nul nul @four digits everywhere\n",
      "1.257.1980 10:00 0:30 nul nul @month 257 is month 1, as the parser reads it\n",
      // Long lines: the fields within the first 64 bytes, the action beyond.
      "1.1.2100\t00:00\t00:01\tnul\tnul\t@/opt/jobs/bin/report --id 12 --out /var/spool/r12 --and-more\r\n",
  };
  for (const char* text : lines) {
    std::vector<Seen> seen = ScreenFile(dir, text);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].screened, Screened::Entry) << Shown(text);
    ExpectScreenHolds(seen[0]);
  }
  std::vector<Seen> seen = ScreenFile(dir, "1.5.1980 02:00 1.00:00 job.sem job.sem @backup.exe /all\n");
  CalendarDate d = {1, 5, 1980, 0};
  ClockTime t = {2, 0, 0, 0};
  EXPECT_EQ(seen[0].start, MinutesSinceEpoch(d, t));
  for (const char* text : {"; comment\n", "#comment\r\n", "\n", "\r\n", ";no line end"}) {
    std::vector<Seen> c = ScreenFile(dir, text);
    EXPECT_EQ(c[0].screened, Screened::Comment) << Shown(text);
  }
}

TEST(LineScreenTest, LinesItLeavesToTheParser) {
  TempDir dir;
  struct {
    const char* why;
    std::string line;
  } cases[] = {
      {"malformed: blanks only", " \t \r\n"},
      {"malformed: a field missing", "1.5.1980 10:00 nul nul @x\n"},
      {"malformed: month 13", "1.13.1980 10:00 0:30 nul nul @x\n"},
      {"malformed: no mode character", "1.5.1980 10:00 0:30 nul nul prog\n"},
      {"malformed: mode character in the semaphore", "1.5.1980 10:00 0:30 a!b nul @x\n"},
      {"malformed: ';' before the mode character", "1.5.1980 10:00 0:30 nul nul x ;@x\n"},
      {"malformed: '?' without a number", "1.5.1980 10:00 0:30 nul nul ?\r\n"},
      {"malformed: '?' with a sign", "1.5.1980 10:00 0:30 nul nul ?-1\n"},
      {"malformed: action of 128 characters", "1.5.1980 10:00 0:30 nul nul @" + std::string(127, 'a') + "\r\n"},
      {"a condition to expand", "1.5.1980 10:00 0:30 nul %TEMP%x @x\n"},
      {"a blank after a separator", "1. 5.1980 10:00 0:30 nul nul @x\n"},
      {"a number of five digits", "1.5.19800 10:00 0:30 nul nul @x\n"},
      {"a zero byte in the action", std::string("1.5.1980 10:00 0:30 nul nul @x\0y\n", 33)},
      {"the mode character past 64 bytes",
       "1.5.1980 10:00 0:30 " + std::string(40, 's') + " nul @x\n"},
      {"no line end", "1.5.1980 10:00 0:30 nul nul @x"},
  };
  for (const auto& c : cases) {
    std::vector<Seen> seen = ScreenFile(dir, c.line);
    ASSERT_EQ(seen.size(), 1u) << c.why;
    EXPECT_EQ(seen[0].screened, Screened::Unsure) << c.why;
  }
  // An action of 127 characters is whole, and so read (with a CR before
  // the LF it is left to the parser).
  std::vector<Seen> seen = ScreenFile(dir, "1.5.1980 10:00 0:30 nul nul @" + std::string(126, 'a') + "\n");
  EXPECT_EQ(seen[0].screened, Screened::Entry);
}

struct Returned {
  std::string line;
  int64_t offset;
  int diskLength;
  bool operator==(const Returned&) const = default;
};

// Every line read and screened, less those the screen passes over, and the
// result that ended the reading.
std::vector<Returned> ScreenedReading(LineReader& r, int64_t latestStart, int* result) {
  std::vector<Returned> kept;
  LineSpan span;
  while ((*result = NextLineSpan(r, &span)) > 0) {
    int64_t start;
    Screened s = ScreenLine(span, &start, ScreenForm::Portable);
    int n = TakeLine(r, span);
    if (s == Screened::Comment || (s == Screened::Entry && start > latestStart)) continue;
    kept.push_back(Returned{std::string(r.line, static_cast<size_t>(n)), r.offset, r.diskLength});
  }
  return kept;
}

std::vector<Returned> ScanReading(LineReader& r, int64_t latestStart, ScreenForm form, int* result) {
  static LineScreen screen;  // what it learns in one reading holds for the next
  std::vector<Returned> kept;
  while ((*result = ReadLineToParse(r, screen, latestStart, form)) > 0)
    kept.push_back(Returned{std::string(r.line, static_cast<size_t>(*result)), r.offset, r.diskLength});
  return kept;
}

// The scan's loop looks at a line where the block holds it whole and
// leaves the lines near a block end to the reader: it must keep exactly the
// lines that reading every line and screening it keeps, with the same block
// reads, in every form, whatever the block size, short or failing reads.
TEST(ReadLineToParseTest, KeepsWhatAScreenedReadingOfEveryLineKeeps) {
  TempDir dir;
  std::mt19937 rng(2100);
  std::string file;
  for (int i = 0; i < 6000; ++i) {
    switch (rng() % 8) {
      case 0: file += std::string(200 + rng() % 200, 'L') + (rng() % 2 ? "\r\n" : "\n"); break;
      case 1: file += "; comment " + std::string(rng() % 300, 'c') + "\n"; break;
      default: file += NearEntryLine(rng);
    }
  }
  WriteFile(dir / "events.shd", file);
  const std::string path = dir / "events.shd";
  static LineReader a, b;
  const CalendarDate kDay = {1, 1, 2500, 0};
  const ClockTime kMidnight = {0, 0, 0, 0};
  struct Reads {
    const char* what;
    void (*plan)();
  } reads[] = {
      {"whole reads", [] {}},
      {"short reads", [] { os::ShortenCall(os::Op::Read, 2, true); }},
      {"the fifth read fails", [] { os::FailCall(os::Op::Read, 5, EIO); }},
  };
  for (ScreenForm form : Forms()) {
    for (int blockSize : {kBlockSize, 4096, 301}) {
      std::map<int64_t, size_t> keptOf;
      // Also the minutes around a year's first start, where a four-digit
      // year alone tells a line is later.
      const int64_t newYear = MinutesSinceEpoch(CalendarDate{0, 1, 2100, 0}, kMidnight);
      for (int64_t latest : {int64_t{-1}, MinutesSinceEpoch(kDay, kMidnight), INT64_MAX, newYear - 1, newYear,
                             int64_t{-1000000000}}) {
        for (const Reads& plan : reads) {
          SCOPED_TRACE(testing::Message() << "form " << static_cast<int>(form) << ", blocks of " << blockSize
                                          << ", latest start " << latest << ", " << plan.what);
          int expectedResult, result;
          os::Handle h = os::OpenExisting(path.c_str());
          ASSERT_NE(h, os::kNoHandle);
          os::ClearFaults();
          plan.plan();
          ResetReader(a, h, blockSize);
          std::vector<Returned> expected = ScreenedReading(a, latest, &expectedResult);
          int expectedReads = os::CallsSeen(os::Op::Read);
          os::CloseFile(h);
          h = os::OpenExisting(path.c_str());
          ASSERT_NE(h, os::kNoHandle);
          os::ClearFaults();
          plan.plan();
          ResetReader(b, h, blockSize);
          std::vector<Returned> kept = ScanReading(b, latest, form, &result);
          os::CloseFile(h);
          EXPECT_EQ(os::CallsSeen(os::Op::Read), expectedReads);
          EXPECT_EQ(result, expectedResult);
          ASSERT_EQ(kept.size(), expected.size());
          for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], expected[i]) << i << ": " << Shown(kept[i].line);
          if (result == 0) keptOf[latest] = kept.size();
        }
      }
      // Entries screened away: those before 1980 kept by the first, up to 2500 by the second.
      EXPECT_GT(keptOf[INT64_MAX], keptOf[MinutesSinceEpoch(kDay, kMidnight)] + 100);
      EXPECT_GT(keptOf[MinutesSinceEpoch(kDay, kMidnight)], keptOf[-1] + 100);
    }
  }
  os::ClearFaults();
}

}  // namespace
