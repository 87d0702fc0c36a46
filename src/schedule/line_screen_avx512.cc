// The screen's AVX-512 form: a line's first 64 bytes classified in one
// load, where the portable form takes four. Compiled for AVX-512BW, BMI1
// and BMI2, and called only where HasScreenForm finds them.
#include <immintrin.h>
#include <stdint.h>

#include "schedule/line_screen.h"

namespace {

class Vector {
 public:
  // Made once per loop and hidden from the optimiser, which would otherwise
  // make each constant afresh for every line.
  Vector() {
    __m512i* all[] = {&lf_, &blank_, &tab_, &four_, &zero_, &nine_, &dot_, &colon_, &percent_, &question_,
                      &ampersand_, &at_, &caret_};
    const char values[] = {'\n', ' ', '\t', 4, '0', 9, '.', ':', '%', '?', '&', '@', '^'};
    for (size_t i = 0; i < sizeof values; ++i) {
      *all[i] = _mm512_set1_epi8(values[i]);
      asm("" : "+v"(*all[i]));
    }
  }

  ByteClasses Classify(const char* p) const {
    __m512i v = _mm512_loadu_si512(p);
    // With bit 2 set, '!' and '%' both read '%', and ';' and '?' both '?'.
    __m512i w = _mm512_or_si512(v, four_);
    __mmask64 special = _kor_mask64(
        _kor_mask64(_mm512_cmpeq_epi8_mask(w, percent_), _mm512_cmpeq_epi8_mask(w, question_)),
        _kor_mask64(_mm512_cmpeq_epi8_mask(v, ampersand_),
                    _kor_mask64(_mm512_cmpeq_epi8_mask(v, at_), _mm512_cmpeq_epi8_mask(v, caret_))));
    // Tab to carriage return, and digits, as ranges from their first.
    __mmask64 blank =
        _kor_mask64(_mm512_cmpeq_epi8_mask(v, blank_), _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, tab_), four_));
    __mmask64 digit = _mm512_cmple_epu8_mask(_mm512_sub_epi8(v, zero_), nine_);
    __mmask64 lf = _mm512_cmpeq_epi8_mask(v, lf_), nul = _mm512_testn_epi8_mask(v, v);
    return ByteClasses{blank, digit, _mm512_cmpeq_epi8_mask(v, dot_), _mm512_cmpeq_epi8_mask(v, colon_), special,
                       lf, nul, _kor_mask64(lf, nul)};
  }

  // Both 64-byte halves at once, and without a branch on which of them
  // holds the end: lines of either length come in any order.
  int LineEnd(const char* p, const ByteClasses& k) const {
    __m512i v = _mm512_loadu_si512(p + 64);
    uint64_t end = _kor_mask64(_mm512_cmpeq_epi8_mask(v, lf_), _mm512_testn_epi8_mask(v, v));
    unsigned first = static_cast<unsigned>(_tzcnt_u64(k.end));  // 64 when the end is further on
    return static_cast<int>(first + (static_cast<unsigned>(_tzcnt_u64(end)) & (0u - (first >> 6))));
  }

 private:
  __m512i lf_, blank_, tab_, four_, zero_, nine_, dot_, colon_, percent_, question_, ampersand_, at_, caret_;
};

}  // namespace

#include "schedule/line_screen_core.h"

ByteClasses ClassifyBytesAvx512(const char* bytes) { return Vector().Classify(bytes); }

Screened ScreenLineAvx512(LineScreen& screen, const LineSpan& span, int64_t* startMinute) {
  return ScreenSpan<Vector>(screen, span, INT64_MAX, startMinute);
}

int ReadLineToParseAvx512(LineReader& reader, LineScreen& screen, int64_t latestStart) {
  return ReadLineToParseWith<Vector>(reader, screen, latestStart);
}
