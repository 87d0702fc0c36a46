#include "schedule/line_screen.h"

#include <string.h>

#include "calendar/calendar.h"
#include "schedule/entry_parser.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

ByteClasses ClassifyBytes(const char* bytes) {
  ByteClasses k = {};
  for (int i = 0; i < 64; ++i) {
    char c = bytes[i];
    uint64_t bit = uint64_t{1} << i;
    if (IsBlank(c)) k.blank |= bit;
    if (c >= '0' && c <= '9') k.digit |= bit;
    if (c == '.') k.dot |= bit;
    if (c == ':') k.colon |= bit;
    if (IsModeCharacter(c) || c == ';' || c == '%') k.special |= bit;
  }
  return k;
}

#if defined(__SSE2__)

namespace {

inline uint64_t Bits(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 32 |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 48;
}

struct Chunk {
  __m128i blank, digit, dot, colon, special;
};

inline Chunk Classify16(const char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  Chunk k;
  // Tab to carriage return are 9 to 13; bytes from 0x80 compare as negative.
  k.blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                         _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(8)), _mm_cmplt_epi8(v, _mm_set1_epi8(14))));
  k.digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  k.dot = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
  k.colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
  // With bit 2 set, '!' and '%' both read '%', and ';' and '?' both '?'.
  __m128i w = _mm_or_si128(v, _mm_set1_epi8(4));
  k.special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(w, _mm_set1_epi8('%')), _mm_cmpeq_epi8(w, _mm_set1_epi8('?'))),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('@')), _mm_cmpeq_epi8(v, _mm_set1_epi8('^')))));
  return k;
}

}  // namespace

ByteClasses ClassifyBytesFast(const char* bytes) {
  Chunk a = Classify16(bytes), b = Classify16(bytes + 16), c = Classify16(bytes + 32), d = Classify16(bytes + 48);
  return ByteClasses{Bits(a.blank, b.blank, c.blank, d.blank), Bits(a.digit, b.digit, c.digit, d.digit),
                     Bits(a.dot, b.dot, c.dot, d.dot), Bits(a.colon, b.colon, c.colon, d.colon),
                     Bits(a.special, b.special, c.special, d.special)};
}

#else

ByteClasses ClassifyBytesFast(const char* bytes) { return ClassifyBytes(bytes); }

#endif

namespace {

inline int LowestBit(uint64_t x) { return __builtin_ctzll(x); }  // x is not 0
inline uint64_t WithoutLowest(uint64_t x) { return x & (x - 1); }
inline bool OneBit(uint64_t x) { return x != 0 && WithoutLowest(x) == 0; }
// Bits `from` to `to`, to below 63.
inline uint64_t Span(int from, int to) { return (uint64_t{2} << to) - (uint64_t{1} << from); }

// The value of the 1 to 4 digits from `from` to `to`; reads the 4 bytes
// that end at `to`.
inline uint32_t Digits(const char* p, int from, int to) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t x;
  memcpy(&x, p + to - 3, 4);
  x &= ~0u << (8 * (3 - (to - from)));  // the bytes before `from` become 0
  x &= 0x0F0F0F0F;
  x = (x * 10 + (x >> 8)) & 0x00FF00FF;  // pairs of digits
  return (x * 100 + (x >> 16)) & 0xFFFF;
#else
  uint32_t v = 0;
  for (int i = from; i <= to; ++i) v = v * 10 + static_cast<uint32_t>(p[i] - '0');
  return v;
#endif
}

}  // namespace

// The entry lines read here are those the one-pass reading of ParseEntry
// takes whole: date, time and period without blanks inside them, numbers of
// at most four digits (so no period can pass 2^31 minutes), every field and
// the mode character within the first 64 bytes, no zero byte in the line.
Screened ScreenLine(const LineSpan& span, int64_t* startMinute) {
  const char* p = span.bytes;
  const int content = span.content;
  if (content == 0 && span.hasLf) return Screened::Comment;  // an LF alone
  if (p[0] == ';' || p[0] == '#') return Screened::Comment;
  if (!span.hasLf || span.hasNul) return Screened::Unsure;
  if (content == 1 && p[0] == '\r') return Screened::Comment;  // CR LF: read as an LF alone

  ByteClasses k = ClassifyBytesFast(p);
  uint64_t inLine = content >= 64 ? ~uint64_t{0} : (uint64_t{1} << content) - 1;
  uint64_t word = ~k.blank & inLine;
  uint64_t starts = word & ~(word << 1), ends = word & ~(word >> 1);
  // Date, time, period, semaphore, condition and the word the action text
  // begins in or after: the sixth start means five whole words before it.
  uint64_t st1 = WithoutLowest(starts), st2 = WithoutLowest(st1), st3 = WithoutLowest(st2),
           st4 = WithoutLowest(st3), st5 = WithoutLowest(st4);
  if (st5 == 0) return Screened::Unsure;
  uint64_t en1 = WithoutLowest(ends), en2 = WithoutLowest(en1), en3 = WithoutLowest(en2), en4 = WithoutLowest(en3);
  int s0 = LowestBit(starts), s1 = LowestBit(st1), s2 = LowestBit(st2), s3 = LowestBit(st3), s4 = LowestBit(st4),
      s5 = LowestBit(st5);
  int e0 = LowestBit(ends), e1 = LowestBit(en1), e2 = LowestBit(en2), e3 = LowestBit(en3), e4 = LowestBit(en4);

  // The three numeric words: digits and separators only, numbers of one to
  // four digits between separators.
  uint64_t date = Span(s0, e0), time = Span(s1, e1), period = Span(s2, e2), numeric = date | time | period;
  uint64_t separators = k.dot | k.colon, d = k.digit;
  uint64_t fiveDigits = d & d >> 1 & d >> 2 & d >> 3 & d >> 4;
  bool fits = ((numeric & ~(d | separators)) | (numeric & fiveDigits) | (numeric & separators & separators >> 1) |
               (numeric & separators & (starts | ends))) == 0;
  // day.month.year, hour:minute, and a period [months.][days.]hours:minutes.
  uint64_t dateDots = k.dot & date, timeColon = k.colon & time;
  uint64_t periodDots = k.dot & period, periodColon = k.colon & period;
  fits &= (k.colon & date) == 0 && WithoutLowest(dateDots) != 0 && WithoutLowest(WithoutLowest(dateDots)) == 0;
  fits &= (k.dot & time) == 0 && OneBit(timeColon);
  fits &= OneBit(periodColon) && periodDots < periodColon && WithoutLowest(WithoutLowest(periodDots)) == 0;
  // Semaphore and condition: no mode character, no ';', and no '%' that
  // expansion could lengthen.
  fits &= (k.special & (Span(s3, e3) | Span(s4, e4))) == 0;
  // The action text begins at the first mode character from the third word
  // on, before any ';'.
  uint64_t from = k.special & inLine & ~((uint64_t{1} << s5) - 1);
  if (!fits || from == 0) return Screened::Unsure;
  int action = LowestBit(from);
  if (!IsModeCharacter(p[action])) return Screened::Unsure;
  int end = content - (p[content - 1] == '\r');
  if (end - action >= kActionTextSize) return Screened::Unsure;
  if (p[action] == '?') {
    // The exit code: a number after blanks.
    uint64_t after = word & ~((uint64_t{2} << action) - 1);
    if (after == 0 || (d >> LowestBit(after) & 1) == 0) return Screened::Unsure;
  }

  int dot1 = LowestBit(dateDots), dot2 = LowestBit(WithoutLowest(dateDots)), colon = LowestBit(timeColon);
  CalendarDate day = {static_cast<uint8_t>(Digits(p, s0, dot1 - 1)), static_cast<uint8_t>(Digits(p, dot1 + 1, dot2 - 1)),
                      static_cast<uint16_t>(Digits(p, dot2 + 1, e0)), 0};
  if (day.month < 1 || day.month > 12) return Screened::Unsure;
  ClockTime at = {static_cast<uint8_t>(Digits(p, s1, colon - 1)), static_cast<uint8_t>(Digits(p, colon + 1, e1)), 0, 0};
  *startMinute = MinutesSinceEpoch(day, at);
  return Screened::Entry;
}

int ReadLineToParse(LineReader& r, int64_t latestStart) {
  LineSpan span;
  for (;;) {
    int found = NextLineSpan(r, &span);
    if (found <= 0) {
      if (found == 0) {
        r.length = 0;
        r.line[0] = '\0';
      }
      return found;
    }
    int64_t start;
    Screened s = ScreenLine(span, &start);
    if (s == Screened::Comment || (s == Screened::Entry && start > latestStart)) continue;
    return TakeLine(r, span);
  }
}
