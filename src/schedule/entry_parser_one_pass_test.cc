// ParseEntry reads well-formed lines in one pass and leaves the rest to the
// template reading; both must give the same answer for every line: result,
// detail, every field, and the line buffer as it is left.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <string>

#include "schedule/entry_parser.h"

namespace {

struct Outcome {
  int result;
  ParseDetail detail;
  ScheduleEntry entry;
  char line[kLineSize];
};

Outcome Run(int (*parse)(char*, ScheduleEntry*, ParseDetail*), const std::string& text) {
  Outcome o;
  memset(static_cast<void*>(&o), 0x5a, sizeof o);
  memcpy(o.line, text.c_str(), text.size() + 1);
  o.result = parse(o.line, &o.entry, &o.detail);
  return o;
}

// Every byte of the outcome, padding included: both start from the same
// filler, so a field one of them did not write shows too.
void ExpectSame(const std::string& text) {
  Outcome fast = Run([](char* l, ScheduleEntry* e, ParseDetail* d) { return ParseEntry(l, e, d); }, text);
  Outcome reference = Run([](char* l, ScheduleEntry* e, ParseDetail* d) { return ParseEntryByTemplates(l, e, d); }, text);
  std::string shown;
  for (char c : text) shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
  ASSERT_EQ(fast.result, reference.result) << shown;
  ASSERT_EQ(fast.detail.fieldsRead, reference.detail.fieldsRead) << shown;
  ASSERT_EQ(fast.detail.fieldsWanted, reference.detail.fieldsWanted) << shown;
  ASSERT_EQ(fast.detail.column, reference.detail.column) << shown;
  ASSERT_EQ(fast.detail.field, reference.detail.field) << shown;
  ASSERT_EQ(fast.detail.semaphoreColumn, reference.detail.semaphoreColumn) << shown;
  ASSERT_EQ(fast.detail.conditionColumn, reference.detail.conditionColumn) << shown;
  ASSERT_EQ(fast.detail.thirdWordColumn, reference.detail.thirdWordColumn) << shown;
  ASSERT_EQ(memcmp(&fast.entry, &reference.entry, sizeof fast.entry), 0) << shown;
  ASSERT_EQ(memcmp(fast.line, reference.line, sizeof fast.line), 0) << shown;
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

TEST(ParseEntryOnePass, ReadsEveryLineAsTheTemplatesDo) {
  LineMaker maker(20261222);
  for (int i = 0; i < 50000; ++i) {
    ExpectSame(maker.Make());
    if (HasFatalFailure()) return;
  }
}

// Lines the maker seldom or never makes: each a boundary of the one-pass
// reading (where it must give up, or must not).
TEST(ParseEntryOnePass, Boundaries) {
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
      "4294967297.5.1980 10:00 0:30 nul nul @x\n",  // taken modulo 2^32
      "1.4294967301.1980 10:00 0:30 nul nul @x\n",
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
  for (const char* line : lines) ExpectSame(line);
}

}  // namespace
