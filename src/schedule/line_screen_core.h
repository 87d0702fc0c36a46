// The screen and the scan's read loop, written once and compiled once for
// each instruction set the screen has a form for (line_screen.cc,
// line_screen_avx512.cc). Everything here has internal linkage: a function
// compiled for a wider instruction set must never stand in for the plain
// one in another file, as one inline definition would for all.
//
// Included only by those files, each after defining `Vector`, with
//   Vector();                                    // its constants, made once per loop
//   ByteClasses Classify(const char* p) const;   // of the 64 bytes at p
//   int LineEnd(const char* p, const ByteClasses& k) const;
//       // where the first LF or zero byte stands among the 128 bytes at p,
//       // or 128
#pragma once

#include <string.h>

#if defined(__BMI2__)
#include <immintrin.h>
#endif

#include "calendar/calendar.h"
#include "schedule/line_screen.h"

namespace {

inline int LowestBit(uint64_t x) { return __builtin_ctzll(x); }  // x is not 0
inline uint64_t WithoutLowest(uint64_t x) { return x & (x - 1); }
inline bool OneBit(uint64_t x) { return x != 0 && WithoutLowest(x) == 0; }
inline uint64_t Below(int bit) { return (uint64_t{1} << bit) - 1; }  // bit below 64
// The lowest `n` bits, all of them from 64 on.
inline uint64_t FirstBits(int n) {
#if defined(__BMI2__)
  return _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(n));
#else
  return n >= 64 ? ~uint64_t{0} : Below(n);
#endif
}
// The set bit of x with `n` set bits below it, alone; 0 when there is none.
template <int n>
inline uint64_t NthBit(uint64_t x) {
#if defined(__BMI2__)
  return _pdep_u64(uint64_t{1} << n, x);
#else
  for (int i = 0; i < n; ++i) x = WithoutLowest(x);
  return x & (0 - x);
#endif
}
// Bits `from` to `to`, to below 63.
inline uint64_t Span(int from, int to) { return (uint64_t{2} << to) - (uint64_t{1} << from); }

inline ScreenNumber NumberFromTo(int first, int last) {
  return ScreenNumber{static_cast<int8_t>(last - 3), static_cast<int8_t>(8 * (3 - (last - first)))};
}

inline uint32_t Digits(const char* p, ScreenNumber at) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t x;
  memcpy(&x, p + at.load, 4);
  x &= (~0u << at.cut) & 0x0F0F0F0F;     // the digits' values, the bytes before them 0
  x = (x * 10 + (x >> 8)) & 0x00FF00FF;  // pairs of digits
  return (x * 100 + (x >> 16)) & 0xFFFF;
#else
  uint32_t v = 0;
  for (int i = at.load + at.cut / 8; i <= at.load + 3; ++i) v = v * 10 + static_cast<uint32_t>(p[i] - '0');
  return v;
#endif
}

// The first year whose every start lies after `latestStart`, as its four
// digits read as one big-endian number, so that a line's four-digit year
// can be compared as it stands; above every such number when it is past 9999.
inline uint32_t FirstLaterYear(int64_t latestStart) {
  // A year's earliest start is its day 0 of January, at 00:00.
  int64_t day = latestStart >= 0 ? latestStart / 1440 : -((-latestStart + 1439) / 1440);
  int64_t years = day + 2 >= 0 ? (day + 2 + 364) / 365 : -((-(day + 2)) / 365);
  int64_t year = 1980 + years;
  if (year > 9999) return ~0u;
  if (year < 0) year = 0;
  uint32_t digits = 0;
  for (int64_t unit = 1000; unit > 0; unit /= 10) digits = digits << 8 | static_cast<uint32_t>('0' + year / unit % 10);
  return digits;
}

// Where a shape is kept: a hash of its classes.
inline unsigned ShapeSlot(uint64_t key, uint64_t colons) {
  return static_cast<unsigned>((key * 0x9E3779B97F4A7C15u ^ colons * 0xC2B2AE3D27D4EB4Fu) >> 56);
}

// Reads the date, time and period words, the bytes of a line up to `s3`,
// the start of its fourth word: whether they are those the one-pass reading
// of ParseEntry takes whole without blanks inside them, with numbers of at
// most four digits (so no period can pass 2^31 minutes), and where the
// start's numbers stand. A function of the classes of those bytes alone.
inline void LearnShape(const ByteClasses& k, uint64_t word, uint64_t starts, int s3, ScreenShape* shape) {
  shape->valid = false;
  uint64_t st1 = WithoutLowest(starts), st2 = WithoutLowest(st1), ends = word & ~(word >> 1);
  int s0 = LowestBit(starts), s1 = LowestBit(st1), s2 = LowestBit(st2);
  int e0 = LowestBit(ends), e1 = LowestBit(WithoutLowest(ends));
  // Each word up to the next one's start: digits and separators only,
  // numbers of one to four digits between separators.
  uint64_t date = Span(s0, s1 - 1), time = Span(s1, s2 - 1), period = Span(s2, s3 - 1);
  uint64_t numeric = (date | time | period) & word;
  uint64_t separators = k.dot | k.colon, d = k.digit;
  uint64_t fiveDigits = d & d >> 1 & d >> 2 & d >> 3 & d >> 4;
  uint64_t faults = (numeric & ~(d | separators)) | (numeric & fiveDigits) |
                    (numeric & separators & (separators >> 1 | starts | ends));
  // day.month.year, hour:minute, and a period [months.][days.]hours:minutes.
  uint64_t dateDots = k.dot & date, timeColon = k.colon & time;
  uint64_t periodDots = k.dot & period, periodColon = k.colon & period;
  if (faults != 0 || (k.colon & date) != 0 || !OneBit(WithoutLowest(dateDots)) || (k.dot & time) != 0 ||
      !OneBit(timeColon) || !OneBit(periodColon) || periodDots > periodColon ||
      WithoutLowest(WithoutLowest(periodDots)) != 0)
    return;
  int dot1 = LowestBit(dateDots), dot2 = LowestBit(WithoutLowest(dateDots)), colon = LowestBit(timeColon);
  shape->day = NumberFromTo(s0, dot1 - 1);
  shape->month = NumberFromTo(dot1 + 1, dot2 - 1);
  shape->year = NumberFromTo(dot2 + 1, e0);
  shape->hour = NumberFromTo(s1, colon - 1);
  shape->minute = NumberFromTo(colon + 1, e1);
  shape->valid = true;
}

// The screen of an entry line of `content` bytes (an LF after them, no zero
// byte among them), not a comment, whose first 64 bytes have the classes
// `k`: the lines the one-pass reading of ParseEntry takes whole, with every
// field and the mode character within the first 64 bytes, whose date, time
// and period LearnShape reads. For an entry *startMinute is its start where
// that may be `latestStart` or earlier, and otherwise something later than
// `latestStart` that its year and month show; `laterYear` is
// FirstLaterYear(latestStart).
[[gnu::always_inline]] inline Screened ScreenEntry(LineScreen& screen, const char* p, int content,
                                                   const ByteClasses& k, int64_t latestStart, uint32_t laterYear,
                                                   int64_t* startMinute) {
  uint64_t inLine = FirstBits(content);
  uint64_t word = ~k.blank & inLine;
  uint64_t starts = word & ~(word << 1);
  // Date, time, period, semaphore, condition and the word the action text
  // begins in or after.
  uint64_t sixth = NthBit<5>(starts);
  if (sixth == 0) return Screened::Unsure;
  int s3 = LowestBit(NthBit<3>(starts)), s5 = LowestBit(sixth);
  uint64_t region = Below(s3);
  uint64_t numeric = word & region, dots = k.dot & region, colons = k.colon & region;
  if ((numeric & ~(k.digit | dots | colons)) != 0) return Screened::Unsure;
  // Lines share a few shapes of their first three words: the shape of
  // those starting at the line's first byte is kept by the classes.
  const ScreenShape* shape = &screen.unkept;
  if ((starts & 1) != 0 && s3 <= 32) {
    uint64_t key = numeric | dots << 32;
    ScreenShape& kept = screen.shapes[ShapeSlot(key, colons)];
    if (kept.key != key || kept.colons != colons) {
      kept.key = key;
      kept.colons = static_cast<uint32_t>(colons);
      LearnShape(k, word, starts, s3, &kept);
    }
    shape = &kept;
  } else {
    LearnShape(k, word, starts, s3, &screen.unkept);
  }
  // Semaphore and condition: no mode character, no ';', and no '%' that
  // expansion could lengthen. The action text begins at the first mode
  // character from the third word on, before any ';'.
  uint64_t from = k.special & inLine & ~region;
  if (!shape->valid || from == 0) return Screened::Unsure;
  int action = LowestBit(from);
  char mode = p[action];
  // For '?', the exit code: a number after blanks, so the first non-blank
  // after it is a digit. An action text of 127 bytes and a CR, which the
  // reader drops, is left to the parser.
  uint64_t after = word & ~((uint64_t{2} << action) - 1);
  bool noExitCode = (mode == '?') & ((after & (0 - after) & k.digit) == 0);
  if (action < s5 || mode == ';' || mode == '%' || content - action >= kActionTextSize || noExitCode)
    return Screened::Unsure;

  unsigned month = static_cast<uint8_t>(Digits(p, shape->month));
  if (month < 1 || month > 12) return Screened::Unsure;
  // Most lines lie years ahead: a year of four digits tells so as it stands.
  uint32_t year;
  memcpy(&year, p + shape->year.load, 4);
  if (shape->year.cut == 0 && __builtin_bswap32(year) >= laterYear) {
    *startMinute = latestStart + 1;
    return Screened::Entry;
  }
  // Day, hour and minute only add to the start of the month.
  int64_t monthStart =
      ((int64_t{static_cast<uint16_t>(Digits(p, shape->year))} - 1980) * 365 + kDaysBeforeMonth[month] - 1) * 1440;
  *startMinute = monthStart;
  if (monthStart <= latestStart)
    *startMinute += static_cast<uint8_t>(Digits(p, shape->day)) * 1440 +
                    static_cast<uint8_t>(Digits(p, shape->hour)) * 60 + static_cast<uint8_t>(Digits(p, shape->minute));
  return Screened::Entry;
}

// Comment lines, as IsCommentLine sees the line ReadLine returns: first
// byte ';', '#' or LF, where a CR LF alone is read as an LF.
inline bool IsCommentSpan(const char* p, int content, bool hasLf) {
  return p[0] == ';' || p[0] == '#' || (hasLf && (content == 0 || (content == 1 && p[0] == '\r')));
}

template <class Vector>
Screened ScreenSpan(LineScreen& screen, const LineSpan& span, int64_t latestStart, int64_t* startMinute) {
  if (span.content == 0 && !span.hasLf) return Screened::Unsure;
  if (IsCommentSpan(span.bytes, span.content, span.hasLf)) return Screened::Comment;
  if (!span.hasLf || span.hasNul) return Screened::Unsure;
  const Vector vector;  // the span's content has no end before its LF
  return ScreenEntry(screen, span.bytes, span.content, vector.Classify(span.bytes), latestStart,
                     FirstLaterYear(latestStart), startMinute);
}

// Passes over the lines from `p` on that start no later than `last`, so
// that the whole reach of their LF is in the block, and that the screen
// passes over: where it stopped. Kept apart from the calls of the reader, so
// that the vector constants stay in registers.
template <class Vector>
[[gnu::noinline]] const char* PassOverLines(LineScreen& screen, const char* p, const char* last,
                                            int64_t latestStart) {
  const Vector vector;
  const uint32_t laterYear = FirstLaterYear(latestStart);
  while (p <= last) {
    ByteClasses k = vector.Classify(p);
    // A zero byte, which ends what the parser reads, or a long line: the
    // reader's.
    int content = vector.LineEnd(p, k);
    if (content == 128 || p[content] != '\n') break;
    int64_t start;
    if (!IsCommentSpan(p, content, true) &&
        !(ScreenEntry(screen, p, content, k, latestStart, laterYear, &start) == Screened::Entry &&
          start > latestStart))
      break;
    p += content + 1;
  }
  return p;
}

template <class Vector>
int ReadLineToParseWith(LineReader& r, LineScreen& screen, int64_t latestStart) {
  const char* block = r.buffer + kCarryRoom;
  for (;;) {
    const char* p = PassOverLines<Vector>(screen, block + r.position, block + r.filled - kLineSize, latestStart);
    r.position = static_cast<int>(p - block);
    // This line, or one near the block's end, which the reader carries
    // over to the next block.
    LineSpan span;
    int found = NextLineSpan(r, &span);
    if (found <= 0) return found;
    int64_t start;
    Screened s = ScreenSpan<Vector>(screen, span, latestStart, &start);
    if (s == Screened::Comment || (s == Screened::Entry && start > latestStart)) continue;
    return TakeLine(r, span);
  }
}

}  // namespace
