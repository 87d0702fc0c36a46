#include "schedule/line_reader.h"

#include <string.h>

void ResetReader(LineReader& reader, os::Handle file) {
  reader.file = file;
  reader.position = kBlockSize;
  reader.filled = 0;
  reader.blockStart = 0;
  reader.ended = false;
  reader.hash = ContentHash{};
  reader.length = 0;
  reader.diskLength = 0;
  reader.offset = 0;
}

namespace {

// 1 when more bytes stand in the block, 0 at the end of the file, -1 on error.
int Refill(LineReader& r) {
  if (r.ended) return 0;
  r.blockStart += r.filled;
  ssize_t n = os::ReadBytes(r.file, r.block, kBlockSize);
  r.position = 0;
  r.filled = n > 0 ? static_cast<int>(n) : 0;
  if (n < 0) return -1;
  HashBytes(r.hash, r.block, static_cast<size_t>(n));
  // A short block is not taken as the end: only a read of 0 bytes is.
  if (n == 0) r.ended = true;
  return n > 0 ? 1 : 0;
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
    const char* from = r.block + r.position;
    int room = kLineSize - 1 - count;
    int avail = r.filled - r.position;
    int span = avail < room ? avail : room;
    const char* lf = static_cast<const char*>(memchr(from, '\n', static_cast<size_t>(span)));
    int take = lf ? static_cast<int>(lf - from) : span;
    memcpy(r.line + count, from, static_cast<size_t>(take));
    count += take;
    r.position += take;
    if (lf) {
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
