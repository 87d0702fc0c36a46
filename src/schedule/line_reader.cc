#include "schedule/line_reader.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

char* Block(LineReader& r) { return r.buffer + kCarryRoom; }

// 1 when more bytes stand in the block, 0 at the end of the file, -1 on error.
int Refill(LineReader& r) {
  if (r.ended) return 0;
  r.blockStart += r.filled;
  ssize_t n = os::ReadBytes(r.file, Block(r), static_cast<size_t>(r.blockSize));
  r.filled = n > 0 ? static_cast<int>(n) : 0;
  if (n < 0) return -1;
  // A short block is not taken as the end: only a read of 0 bytes is.
  if (n == 0) r.ended = true;
  return n > 0 ? 1 : 0;
}

// Where the first LF or zero byte stands among the `span` bytes at `from`,
// or `span` when there is none. Reads up to 15 bytes past the span, which
// the buffer's read-ahead room holds.
inline int FindLfOrNul(const char* from, int span) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  for (int done = 0; done < span; done += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
    unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, zero))));
    if (hits != 0) {
      int at = done + __builtin_ctz(hits);
      return at < span ? at : span;
    }
  }
  return span;
#else
  for (int i = 0; i < span; ++i)
    if (from[i] == '\n' || from[i] == '\0') return i;
  return span;
#endif
}

}  // namespace

void ResetReader(LineReader& reader, os::Handle file, int blockSize) {
  reader.file = file;
  reader.blockSize = blockSize;
  reader.position = 0;
  reader.filled = 0;
  reader.blockStart = 0;
  reader.ended = false;
  reader.length = 0;
  reader.diskLength = 0;
  reader.offset = 0;
}

void KeepLine(const LineReader& reader, ChosenLine* line) {
  line->offset = reader.offset;
  line->diskLength = reader.diskLength;
  line->length = reader.length;
  memcpy(line->text, reader.line, static_cast<size_t>(reader.length) + 1);
}

int NextLineSpan(LineReader& r, LineSpan* span) {
  for (;;) {
    const char* from = Block(r) + r.position;
    int avail = r.filled - r.position;
    // An LF counts only among the first 255 bytes: a longer line is cut there.
    int reach = avail < kLineSize - 1 ? avail : kLineSize - 1;
    bool nul = false;
    int at = FindLfOrNul(from, reach);
    while (at < reach && from[at] == '\0') {
      nul = true;
      at += 1 + FindLfOrNul(from + at + 1, reach - at - 1);
    }
    if (at < reach) {
      *span = LineSpan{from, at, true, nul};
      r.position += at + 1;
      return 1;
    }
    if (reach == kLineSize - 1 || (r.ended && avail > 0)) {
      *span = LineSpan{from, reach, false, nul};
      r.position += reach;
      return 1;
    }
    if (r.ended) {
      r.length = 0;
      r.line[0] = '\0';
      return 0;
    }
    // The line goes on in the next block: its start moves to just before
    // the block, so that the whole line lies in one piece.
    memmove(Block(r) - avail, from, static_cast<size_t>(avail));
    r.position = -avail;
    if (Refill(r) < 0) return -1;
  }
}

int TakeLine(LineReader& r, const LineSpan& span) {
  int n = span.content;
  memcpy(r.line, span.bytes, static_cast<size_t>(n));
  r.diskLength = n;
  if (span.hasLf) {
    r.diskLength = n + 1;
    if (n > 0 && r.line[n - 1] == '\r') r.line[n - 1] = '\n';
    else r.line[n++] = '\n';
  }
  r.line[n] = '\0';
  r.length = n;
  r.offset = r.blockStart + (span.bytes - Block(r));
  return n;
}

int ReadLine(LineReader& r) {
  LineSpan span;
  int found = NextLineSpan(r, &span);
  return found <= 0 ? found : TakeLine(r, span);
}
