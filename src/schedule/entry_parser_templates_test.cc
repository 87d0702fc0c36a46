// The one-pass reading of ParseEntry against the field templates read as
// they are written, template by template and field by field, each number to
// its last digit: the same fields, or the same place and count where no
// template is read whole, for every line.
#include <gtest/gtest.h>

#include <string.h>
#include <strings.h>

#include <random>
#include <string>

#include "schedule/entry_parser.h"

namespace {

// What the templates make of a line.
struct TemplateReading {
  int result = ParseFieldsMissing;  // ParseFieldsMissing, ParseNoMode, or ParseOk: fields read whole, a mode character found
  int fieldsRead = 0, fieldsWanted = 0, column = 0;
  int form = -1;
  uint64_t numbers[9] = {};
  std::string words[3];
  int wordStarts[3] = {};
  int action = 0;  // column of the mode character
};

// A number to its last digit, never wrapped: larger than any field holds
// is all that matters once past 2^32.
bool ReadNumber(const std::string& t, size_t& p, uint64_t* value) {
  while (p < t.size() && IsBlank(t[p])) ++p;
  if (p >= t.size() || t[p] < '0' || t[p] > '9') return false;
  uint64_t v = 0;
  for (; p < t.size() && t[p] >= '0' && t[p] <= '9'; ++p) v = v > (1ull << 40) ? v : v * 10 + static_cast<uint64_t>(t[p] - '0');
  *value = v;
  return true;
}

int ReadTemplate(const std::string& t, const char* tmpl, TemplateReading* r, size_t* stop) {
  size_t p = 0;
  int fields = 0, numbers = 0, words = 0;
  for (const char* c = tmpl; *c; ++c) {
    bool afterField = c > tmpl && (c[-1] == 'u' || c[-1] == 's');
    if ((*c == 'u' || *c == 's') && afterField && !(p < t.size() && IsBlank(t[p]))) break;
    if (*c == 'u') {
      if (!ReadNumber(t, p, &r->numbers[numbers])) break;
      ++numbers;
    } else if (*c == 's') {
      while (p < t.size() && IsBlank(t[p])) ++p;
      if (p >= t.size()) break;
      r->wordStarts[words] = static_cast<int>(p);
      size_t start = p;
      while (p < t.size() && !IsBlank(t[p])) ++p;
      r->words[words++] = t.substr(start, p - start);
    } else if (p < t.size() && t[p] == *c) {
      ++p;
      continue;
    } else {
      break;
    }
    ++fields;
  }
  *stop = p;
  return fields;
}

// The templates in turn on the line cut at its first ';'; the first read
// whole is taken, else the first of those that got furthest is reported.
TemplateReading ByTemplates(const std::string& line) {
  std::string cut = line.substr(0, line.find(';'));
  TemplateReading r, best;
  int bestRead = -1;
  for (int form = 0; form < 3; ++form) {
    size_t stop;
    int read = ReadTemplate(cut, kFieldTemplates[form], &r, &stop);
    if (read == 10 + form) {
      r.form = form;
      r.fieldsRead = r.fieldsWanted = read;
      size_t mode = cut.find_first_of("?@!&^");
      r.result = mode == std::string::npos ? ParseNoMode : ParseOk;
      r.column = static_cast<int>(mode == std::string::npos ? cut.size() : mode);
      r.action = r.column;
      return r;
    }
    if (read > bestRead) {
      bestRead = read;
      best.fieldsRead = read;
      best.fieldsWanted = 10 + form;
      best.column = static_cast<int>(stop);
    }
  }
  return best;
}

std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
  return shown;
}

void ExpectAsTheTemplatesRead(const std::string& text) {
  SCOPED_TRACE(Shown(text));
  ScheduleEntry e;
  ParseDetail d;
  int got = ParseEntry(text.c_str(), static_cast<int>(text.size()), &e, &d);
  size_t cr = text.find('\r');
  if (cr != std::string::npos) {
    ASSERT_EQ(got, ParseStrayCr);
    ASSERT_EQ(d.column, static_cast<int>(cr));
    return;
  }
  TemplateReading r = ByTemplates(text);
  if (r.result != ParseOk) {
    ASSERT_EQ(got, r.result);
    ASSERT_EQ(d.fieldsRead, r.fieldsRead);
    ASSERT_EQ(d.fieldsWanted, r.fieldsWanted);
    ASSERT_EQ(d.column, r.column);
    return;
  }
  // Read whole: only the rules on what the fields hold may refuse it.
  ASSERT_TRUE(got == ParseOk || got == ParseNoExitCode || got == ParseOutOfRange || got == ParseTooLong ||
              got == ParseModeInName || got == ParseNumberTooLarge)
      << got;
  if (got != ParseOk) return;
  const uint64_t* n = r.numbers;
  EXPECT_EQ(e.startDate.day, n[0]);
  EXPECT_EQ(e.startDate.month, n[1]);
  EXPECT_EQ(e.startDate.year, n[2]);
  EXPECT_EQ(e.startTime.hour, n[3]);
  EXPECT_EQ(e.startTime.minute, n[4]);
  uint64_t months = r.form == 2 ? n[5] : 0, days = r.form == 0 ? 0 : n[4 + r.form];
  EXPECT_EQ(e.periodMonths, months);
  EXPECT_EQ(static_cast<uint64_t>(e.periodMinutes), n[6 + r.form] + (n[5 + r.form] + days * 24) * 60);
  auto name = [](const std::string& w) { return strcasecmp(w.c_str(), "nul") == 0 ? std::string() : w; };
  EXPECT_EQ(e.semaphore, name(r.words[0]));
  EXPECT_EQ(e.condition, name(r.words[1]));
  std::string action = text.substr(static_cast<size_t>(r.action));
  if (!action.empty() && action.back() == '\n') action.pop_back();
  EXPECT_EQ(e.actionText, action);
  EXPECT_EQ(d.column, r.action);
  EXPECT_EQ(d.semaphoreColumn, r.wordStarts[0]);
  EXPECT_EQ(d.conditionColumn, r.wordStarts[1]);
  EXPECT_EQ(d.thirdWordColumn, r.wordStarts[2]);
}

// Lines as people write them, each piece now and then left out, doubled or
// spoilt, and then a few bytes changed at random: so that every field of
// every form is missing, cut by a comment, signed, overlong or out of range
// in some line.
class LineMaker {
 public:
  explicit LineMaker(uint32_t seed) : rng_(seed) {}

  std::string Make() {
    std::string s;
    Piece(s, Number(2));
    Piece(s, ".");
    Piece(s, Pick(0, 9) == 0 ? Number(2) : std::to_string(Pick(1, 12)));
    Piece(s, ".");
    Piece(s, Number(4));
    Piece(s, Blanks());
    Piece(s, Number(2));
    Piece(s, ":");
    Piece(s, Number(2));
    Piece(s, Blanks());
    int form = Pick(0, 2);
    if (form == 2) {
      Piece(s, Number(2));
      Piece(s, ".");
    }
    if (form >= 1) {
      Piece(s, Number(2));
      Piece(s, ".");
    }
    Piece(s, Number(2));
    Piece(s, ":");
    Piece(s, Number(2));
    Piece(s, Blanks());
    Piece(s, Word());
    Piece(s, Blanks());
    Piece(s, Word());
    Piece(s, Blanks());
    Piece(s, Action());
    if (Pick(0, 3) == 0) s += " ;" + Word();
    s += Pick(0, 9) == 0 ? "" : "\n";
    for (int n = Pick(0, 3) == 0 ? Pick(1, 3) : 0; n > 0 && !s.empty(); --n) {
      size_t at = static_cast<size_t>(Pick(0, static_cast<int>(s.size()) - 1));
      switch (Pick(0, 2)) {
        case 0: s[at] = Nasty(); break;
        case 1: s.insert(at, 1, Nasty()); break;
        default: s.erase(at, 1);
      }
    }
    if (s.size() > kLineSize - 1) s.resize(kLineSize - 1);
    return s;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  char Nasty() {
    static const char kBytes[] = "0123456789.:;?@!&^ \t\r\n\v\f+-nulNUL%x/";
    return kBytes[Pick(0, sizeof kBytes - 2)];
  }

  void Piece(std::string& s, const std::string& piece) {
    int fate = Pick(0, 99);
    if (fate == 0) return;  // left out
    if (fate == 1) s += piece;  // doubled
    if (fate == 2) s += Nasty();
    s += piece;
  }

  std::string Blanks() {
    static const char* const kBlanks[] = {" ", "\t", "  ", " \t", "\v", "\f", "\r", "\r\n", "\t\t"};
    return kBlanks[Pick(0, 8)];
  }

  std::string Number(int usual) {
    int digits = Pick(0, 15) == 0 ? Pick(5, 14) : Pick(1, usual);
    std::string s = Pick(0, 9) == 0 ? Blanks() : "";
    for (int i = 0; i < digits; ++i) s += static_cast<char>('0' + Pick(0, 9));
    return s;
  }

  std::string Word() {
    static const char* const kWords[] = {"nul", "NUL", "Nul", "job.sem", "flags/hold*", "a!b", "x^", "%TEMP%/f"};
    if (Pick(0, 19) == 0) return std::string(static_cast<size_t>(Pick(78, 82)), 'w');
    return kWords[Pick(0, 7)];
  }

  std::string Action() {
    static const char* const kActions[] = {"@prog arg", "!cmd >>log", "&detached", "^prog", "?3", "? 7",
                                           "?",         "?-1",        "?300",      "x @late", "plain"};
    if (Pick(0, 19) == 0) return "@" + std::string(static_cast<size_t>(Pick(125, 130)), 'a');
    return kActions[Pick(0, 10)];
  }

  std::mt19937 rng_;
};

// Lines the maker seldom or never makes: each a boundary of the one-pass
// reading (where it must give up, or must not).
TEST(ParseEntry, ReadsBoundaryLinesAsTheTemplatesDo) {
  const char* const lines[] = {
      "1.5.1980 10:00 0:30 nul nul @prog\n",
      "1.5.1980 10:00 0:30 nul nul @prog",          // no LF at the end of the file
      "1.5.1980 10:00 1.2:30 nul nul !x ;c\n",
      "1.5.1980 10:00 1.2.3:30 nul nul !x ;c\n",
      "1.5.1980 10:00 1.2.3.4:30 nul nul !x\n",     // a fourth period number
      "1.5.1980 10:00 1:2:3 nul nul !x\n",          // a third time number
      "1.5.1980 10:00 0:30 nul nul ;@x\n",          // the mode character only in the comment
      "1.5.1980 10:00 0:30 nul ;nul @x\n",          // the condition cut off
      "1.5.1980 10:00 0:30 nul nul; @x\n",
      "1.5.1980 10:00 0:30 nul nul x;@y\n",
      "1.5.1980 10:00 0:30 a!b nul x\n",            // the action begins in the semaphore
      "1.5.1980 10:00 0:30 nul c?d x\n",            // in the condition
      "1.5.1980 10:00 0:30 nul nul x y @z\n",       // after the third word
      "1.5.1980 10:00 0:30 nul nul x\n",            // no mode character at all
      "1.5.1980 10:00 0:30 nul nul\n",              // no third word
      "1.5.1980 10:00 0:30 nul\n",
      "1.5.1980 10:00 0:30\n",
      "1.5.1980 10:00 0:\n",
      "1.5.1980 10:00 0.\n",
      "1.5.1980 10:00 0\n",
      "1.5.1980 10:00 \n",
      "1.5.1980 10 :00 0:30 nul nul @x\n",          // a blank before a separator
      "1 .5.1980 10:00 0:30 nul nul @x\n",
      "1.5.1980 10:00 0 :30 nul nul @x\n",
      "1.5.1980 10:00 0. 1:30 nul nul @x\n",        // and after one
      "1.5.1980\v10:00\f0:30\rnul\tnul\n@x\n",
      "+1.5.1980 10:00 0:30 nul nul @x\n",
      "1.-5.1980 10:00 0:30 nul nul @x\n",
      "1.5.1980 10:00 0:+30 nul nul @x\n",
      "4294967297.5.1980 10:00 0:30 nul nul @x\n",  // never taken modulo 2^32
      "1.4294967301.1980 10:00 0:30 nul nul @x\n",
      "1.5.1980 10:00 0:30 nul nul ?99999999999999999999999\n",
      "1.5.1980 10:00 0:30 nul nul @x\ry\n",         // a stray CR
      "1.5.1980 10:00 0:30\rnul nul @x\n",
      "1.13.1980 10:00 0:30 nul nul @x\n",
      "1.0.1980 10:00 0:30 nul nul @x\n",
      "1.5.1980 10:00 35791394:08 nul nul @x\n",    // 2^31 minutes
      "1.5.1980 10:00 35791394:07 nul nul @x\n",
      "1.5.1980 10:00 0:30 nul nul ?\n",
      "1.5.1980 10:00 0:30 nul nul ?;3\n",
      "1.5.1980 10:00 0:30 nul nul ? \t9 ;x\n",
      "",
      "\n",
      " \t \n",
      "1.5.1980",
  };
  for (const char* line : lines) ExpectAsTheTemplatesRead(line);
}

TEST(ParseEntry, ReadsEveryLineAsTheTemplatesDo) {
  LineMaker maker(20261229);
  for (int i = 0; i < 50000; ++i) {
    ExpectAsTheTemplatesRead(maker.Make());
    if (HasFatalFailure()) return;
  }
}

}  // namespace
