// The screen's portable form (SSE2 on x86-64, bytes one by one elsewhere)
// and the choice of form.
#include "schedule/line_screen.h"

#include <stdint.h>

#include "schedule/entry_parser.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Clang's C++ does not take that header's _Bool (glibc 2.36).
#if defined(__GLIBC__) && !defined(__clang__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define SCHED_GLIBC_CPU_FEATURES 1
#else
#define SCHED_GLIBC_CPU_FEATURES 0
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
    if (c == '\n') k.lf |= bit;
    if (c == '\0') k.nul |= bit;
  }
  k.end = k.lf | k.nul;
  return k;
}

namespace {

#if defined(__SSE2__)

class Vector {
 public:
  // Made once per loop and hidden from the optimiser, which would otherwise
  // make each constant afresh for every line.
  Vector() {
    __m128i* all[] = {&lf_, &blank_, &beforeTab_, &afterCr_, &beforeDigits_, &afterDigits_, &dot_, &colon_,
                      &bit2_, &percent_, &question_, &ampersand_, &at_, &caret_};
    const char values[] = {'\n', ' ', 8, 14, '0' - 1, '9' + 1, '.', ':', 4, '%', '?', '&', '@', '^'};
    for (size_t i = 0; i < sizeof values; ++i) {
      *all[i] = _mm_set1_epi8(values[i]);
      asm("" : "+x"(*all[i]));
    }
  }

  ByteClasses Classify(const char* p) const {
    Chunk a = Classify16(p), b = Classify16(p + 16), c = Classify16(p + 32), d = Classify16(p + 48);
    ByteClasses k{Bits(a.blank, b.blank, c.blank, d.blank),       Bits(a.digit, b.digit, c.digit, d.digit),
                  Bits(a.dot, b.dot, c.dot, d.dot),               Bits(a.colon, b.colon, c.colon, d.colon),
                  Bits(a.special, b.special, c.special, d.special), Bits(a.lf, b.lf, c.lf, d.lf),
                  Bits(a.nul, b.nul, c.nul, d.nul),               0};
    k.end = k.lf | k.nul;
    return k;
  }

  int LineEnd(const char* p, const ByteClasses& k) const {
    if (k.end != 0) return __builtin_ctzll(k.end);
    uint64_t end = 0;
    for (int i = 3; i >= 0; --i) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 64 + 16 * i));
      __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(v, lf_), _mm_cmpeq_epi8(v, _mm_setzero_si128()));
      end = end << 16 | static_cast<uint32_t>(_mm_movemask_epi8(hits));
    }
    return end == 0 ? 128 : 64 + __builtin_ctzll(end);
  }

 private:
  struct Chunk {
    __m128i blank, digit, dot, colon, special, lf, nul;
  };

  static uint64_t Bits(__m128i a, __m128i b, __m128i c, __m128i d) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(a))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(b))) << 16 |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(c))) << 32 |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(d))) << 48;
  }

  Chunk Classify16(const char* p) const {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    Chunk k;
    k.lf = _mm_cmpeq_epi8(v, lf_);
    k.nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
    // Tab to carriage return are 9 to 13; bytes from 0x80 compare as negative.
    k.blank = _mm_or_si128(_mm_cmpeq_epi8(v, blank_), _mm_and_si128(_mm_cmpgt_epi8(v, beforeTab_), _mm_cmplt_epi8(v, afterCr_)));
    k.digit = _mm_and_si128(_mm_cmpgt_epi8(v, beforeDigits_), _mm_cmplt_epi8(v, afterDigits_));
    k.dot = _mm_cmpeq_epi8(v, dot_);
    k.colon = _mm_cmpeq_epi8(v, colon_);
    // With bit 2 set, '!' and '%' both read '%', and ';' and '?' both '?'.
    __m128i w = _mm_or_si128(v, bit2_);
    k.special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, percent_), _mm_cmpeq_epi8(w, question_)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, ampersand_),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, at_), _mm_cmpeq_epi8(v, caret_))));
    return k;
  }

  __m128i lf_, blank_, beforeTab_, afterCr_, beforeDigits_, afterDigits_, dot_, colon_, bit2_, percent_, question_,
      ampersand_, at_, caret_;
};

#else

struct Vector {
  ByteClasses Classify(const char* p) const { return ClassifyBytes(p); }
  int LineEnd(const char* p, const ByteClasses&) const {
    for (int i = 0; i < 128; ++i)
      if (p[i] == '\n' || p[i] == '\0') return i;
    return 128;
  }
};

#endif

}  // namespace

#include "schedule/line_screen_core.h"

// The AVX-512 form, in line_screen_avx512.cc where the build has it.
#if defined(SCHED_SCREEN_AVX512)
ByteClasses ClassifyBytesAvx512(const char* bytes);
Screened ScreenLineAvx512(LineScreen& screen, const LineSpan& span, int64_t* startMinute);
int ReadLineToParseAvx512(LineReader& reader, LineScreen& screen, int64_t latestStart);
#endif

bool HasScreenForm(ScreenForm form) {
  if (form == ScreenForm::Portable) return true;
#if defined(SCHED_SCREEN_AVX512) && SCHED_GLIBC_CPU_FEATURES
  // What the C library learned as it started: asking the processor again
  // costs a scheduler started every minute more than the screen saves on a
  // short schedule, most of all in a virtual machine, where each question
  // leaves the guest.
  return CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);
#elif defined(SCHED_SCREEN_AVX512)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

ScreenForm BestScreenForm() {
  static const ScreenForm best = HasScreenForm(ScreenForm::Avx512) ? ScreenForm::Avx512 : ScreenForm::Portable;
  return best;
}

ByteClasses ClassifyBytes(const char* bytes, ScreenForm form) {
#if defined(SCHED_SCREEN_AVX512)
  if (form == ScreenForm::Avx512) return ClassifyBytesAvx512(bytes);
#endif
  (void)form;
  return Vector().Classify(bytes);
}

Screened ScreenLine(const LineSpan& span, int64_t* startMinute, ScreenForm form) {
  LineScreen fresh;  // so that every line is read in full
#if defined(SCHED_SCREEN_AVX512)
  if (form == ScreenForm::Avx512) return ScreenLineAvx512(fresh, span, startMinute);
#endif
  (void)form;
  return ScreenSpan<Vector>(fresh, span, INT64_MAX, startMinute);
}

int ReadLineToParse(LineReader& reader, LineScreen& screen, int64_t latestStart, ScreenForm form) {
#if defined(SCHED_SCREEN_AVX512)
  if (form == ScreenForm::Avx512) return ReadLineToParseAvx512(reader, screen, latestStart);
#endif
  (void)form;
  return ReadLineToParseWith<Vector>(reader, screen, latestStart);
}

int ReadLineToParse(LineReader& reader, LineScreen& screen, int64_t latestStart) {
  return ReadLineToParse(reader, screen, latestStart, BestScreenForm());
}
