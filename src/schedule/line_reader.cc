#include "schedule/line_reader.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void ResetReader(LineReader& reader, os::Handle file, int blockSize) {
  reader.file = file;
  reader.blockSize = blockSize;
  reader.position = kBlockSize;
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

namespace {

// 1 when more bytes stand in the block, 0 at the end of the file, -1 on error.
int Refill(LineReader& r) {
  if (r.ended) return 0;
  r.blockStart += r.filled;
  ssize_t n = os::ReadBytes(r.file, r.block, static_cast<size_t>(r.blockSize));
  r.position = 0;
  r.filled = n > 0 ? static_cast<int>(n) : 0;
  if (n < 0) return -1;
  // A short block is not taken as the end: only a read of 0 bytes is.
  if (n == 0) r.ended = true;
  return n > 0 ? 1 : 0;
}

// Copies bytes of the block into the line up to the next LF, but no more
// than `room`: how many were copied, with `*foundLf` telling whether the LF
// (not copied) ends them. `room` and what the block holds are at least 1.
inline int CopyToLf(LineReader& r, int count, int room, bool* foundLf) {
  const char* from = r.block + r.position;
  int avail = r.filled - r.position;
  int span = avail < room ? avail : room;
#if defined(__SSE2__)
  // Sixteen bytes at a time, copied and searched in the same pass, while
  // whole loads stay in the block and whole stores in the line.
  int done = 0;
  while (r.position + done + 16 <= kBlockSize && count + done + 16 <= kLineSize) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + done));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.line + count + done), v);
    int left = span - done;
    unsigned valid = left >= 16 ? 0xFFFFu : (1u << left) - 1;
    unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))) & valid;
    if (lf != 0) {
      *foundLf = true;
      return done + __builtin_ctz(lf);
    }
    if (left <= 16) {
      *foundLf = false;
      return span;
    }
    done += 16;
  }
  from += done;
  span -= done;
#else
  const int done = 0;
#endif
  const char* lf = static_cast<const char*>(memchr(from, '\n', static_cast<size_t>(span)));
  int take = lf ? static_cast<int>(lf - from) : span;
  memcpy(r.line + count + done, from, static_cast<size_t>(take));
  *foundLf = lf != nullptr;
  return done + take;
}

}  // namespace

int ReadLine(LineReader& r) {
  int count = 0;
  bool crDropped = false;
  while (count < kLineSize - 1) {
    if (r.position >= r.filled) {
      int more = Refill(r);
      if (more < 0) return -1;
      if (more == 0) break;
    }
    // Copy up to the next LF, or as much as the line has room for.
    bool foundLf;
    int take = CopyToLf(r, count, kLineSize - 1 - count, &foundLf);
    count += take;
    r.position += take;
    if (foundLf) {
      ++r.position;
      if (count > 0 && r.line[count - 1] == '\r') {
        r.line[count - 1] = '\n';
        crDropped = true;
      } else {
        r.line[count++] = '\n';
      }
      break;
    }
  }
  r.line[count] = '\0';
  r.length = count;
  r.diskLength = count + (crDropped ? 1 : 0);
  r.offset = r.blockStart + r.position - r.diskLength;
  return count;
}
