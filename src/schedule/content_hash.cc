/*
 * Mixes the stream in as eight-byte words, holding leftover bytes between calls so that cuts don't
 * alter the result.
 */
#include "schedule/content_hash.h"

#include <string.h>

namespace {

inline uint64_t Mix(uint64_t state, uint64_t word) {
  state ^= word;
  state *= 0x9E3779B97F4A7C15ull;
  return state ^ (state >> 31);
}

inline uint64_t Load(const unsigned char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

}  // namespace

void HashBytes(ContentHash& h, const void* bytes, size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  h.total += n;
  // Older bytes go first: with 5 pending and 10 given, 3 complete a word and 7 wait.
  while (h.pendingCount > 0 && h.pendingCount < 8 && n > 0) {
    h.pending[h.pendingCount++] = *p++;
    --n;
  }
  if (h.pendingCount == 8) {
    h.state = Mix(h.state, Load(h.pending));
    h.pendingCount = 0;
  }
  uint64_t s = h.state;
  for (; n >= 8; n -= 8, p += 8) s = Mix(s, Load(p));
  h.state = s;
  memcpy(h.pending + h.pendingCount, p, n);
  h.pendingCount += static_cast<unsigned>(n);
}

uint64_t HashValue(const ContentHash& h) {
  unsigned char last[8] = {};
  memcpy(last, h.pending, h.pendingCount);
  uint64_t s = Mix(h.state, Load(last));
  // The length separates streams that zero padding makes alike, such as "a" with and without a
  // trailing null.
  s = Mix(s, h.total);
  return s ^ (s >> 29);
}
