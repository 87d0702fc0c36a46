#include "schedule/line_reader.h"

#include <string.h>

void LineReader::Reset(os::Handle file, int blockSize) {
  file_ = file;
  blockSize_ = blockSize;
  position_ = filled_ = 0;
  blockStart_ = 0;
  started_ = ended_ = skippedMark_ = false;
}

// 1 when the block holds new bytes, 0 at the end of the file, -1 on error.
int LineReader::Refill() {
  if (ended_) return 0;
  blockStart_ += filled_;
  position_ = filled_ = 0;
  ssize_t n = os::ReadBytes(file_, block_, static_cast<size_t>(blockSize_));
  if (n < 0) return -1;
  filled_ = static_cast<int>(n);
  if (n == 0) ended_ = true;
  return n > 0 ? 1 : 0;
}

// The first block holds at least the mark's length of bytes, unless the
// file is shorter, so the mark is known before the first line is cut.
int LineReader::ReadFirstBlock() {
  started_ = true;
  while (filled_ < kUtf8MarkLength && !ended_) {
    int room = kBlockSize - filled_;
    ssize_t n = os::ReadBytes(file_, block_ + filled_, static_cast<size_t>(blockSize_ < room ? blockSize_ : room));
    if (n < 0) return -1;
    if (n == 0) ended_ = true;
    filled_ += static_cast<int>(n);
  }
  if (filled_ >= kUtf8MarkLength && memcmp(block_, kUtf8Mark, kUtf8MarkLength) == 0) {
    skippedMark_ = true;
    position_ = kUtf8MarkLength;
  }
  return 0;
}

int LineReader::Read(ScheduleLine* line) {
  if (!started_ && ReadFirstBlock() < 0) return -1;
  line->offset = blockStart_ + position_;
  int kept = 0;
  int64_t disk = 0;
  bool lf = false;
  while (!lf) {
    if (position_ == filled_) {
      int more = Refill();
      if (more < 0) return -1;
      if (more == 0) break;
    }
    const char* from = block_ + position_;
    int avail = filled_ - position_;
    const char* end = static_cast<const char*>(memchr(from, '\n', static_cast<size_t>(avail)));
    int n = end ? static_cast<int>(end - from) + 1 : avail;
    int keep = n < kLongestLine - kept ? n : kLongestLine - kept;
    memcpy(line->text + kept, from, static_cast<size_t>(keep));
    kept += keep;
    disk += n;
    position_ += n;
    lf = end != nullptr;
  }
  line->diskLength = disk;
  // The reader's limit counts the CR before the LF, and an LF of its own
  // for a last line without one.
  line->tooLong = disk > (lf ? kLongestLine : kLongestLine - 1);
  // The LF takes the place of a CR before it: written without a branch, as
  // files mix both line ends.
  if (kept > 0) {
    int cr = lf & !line->tooLong & (kept >= 2) && line->text[kept - 2] == '\r';
    line->text[kept - 1 - cr] = line->text[kept - 1];
    kept -= cr;
  }
  line->text[kept] = '\0';
  line->length = kept;
  return disk > 0 ? 1 : 0;
}

void KeepLine(const ScheduleLine& line, ChosenLine* chosen) {
  chosen->offset = line.offset;
  chosen->diskLength = static_cast<int>(line.diskLength);
  chosen->length = line.length;
  memcpy(chosen->text, line.text, static_cast<size_t>(line.length) + 1);
}

bool LooksLikeUtf16(const ScheduleLine& first) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(first.text);
  int n = first.length;
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) return true;
  // The line feed that ended the line is one byte of a pair: leave it out.
  if (n > 0 && b[n - 1] == '\n') --n;
  if (n < 4) return false;
  bool evenZero = true, oddZero = true;
  for (int i = 0; i < n; ++i) {
    if (b[i] != 0) (i % 2 == 0 ? evenZero : oddZero) = false;
  }
  return evenZero != oddZero;
}
