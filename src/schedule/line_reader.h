// Cuts the schedule file into lines, reading it in blocks of 32 KiB, and
// knows where each line stands in the file so that it can be replaced.
#pragma once

#include <cstdint>

#include "os/files.h"
#include "schedule/entry.h"

// Four times the block of old: most of what larger reads save (a 7 MB
// schedule is read in under half the time of 8 KiB blocks), while the peak
// resident set of a scan grows by only 24 KiB.
constexpr int kBlockSize = 32768;

// The longest line read whole, its line end included: 254 bytes and an LF,
// or 253 and CR LF; a last line without line end may have 254 bytes.
constexpr int kLongestLine = kLineSize - 1;

// What some editors (and PowerShell) put before the first line of a UTF-8
// file. The reader passes over it and the rewrite keeps it.
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
constexpr int kUtf8MarkLength = 3;

// One physical line of the file, however long.
struct ScheduleLine {
  // Its bytes, zero-terminated: a CR directly before the LF dropped, the LF
  // kept. Of a line too long to be read whole, its first kLongestLine bytes.
  // May hold zero bytes of its own: `length` counts them.
  char text[kLineSize];
  int length = 0;
  bool tooLong = false;
  int64_t offset = 0;      // where the line starts in the file
  int64_t diskLength = 0;  // its bytes in the file, its line end included
};

class LineReader {
 public:
  // Starts reading `file` from its start, which must be its current
  // position, in blocks of `blockSize` bytes (1 to kBlockSize; smaller ones
  // are for tests, which want many block ends in few bytes).
  void Reset(os::Handle file, int blockSize = kBlockSize);

  // Reads the next line into *line: 1, 0 at the end of the file (the line
  // left empty), -1 when a block read failed. Only a read of 0 bytes ends
  // the file; a short one does not.
  int Read(ScheduleLine* line);

  // Whether the file began with kUtf8Mark, which the first line then
  // follows (known once a line has been read).
  bool SkippedUtf8Mark() const { return skippedMark_; }

 private:
  int Refill();
  int ReadFirstBlock();

  os::Handle file_ = os::kNoHandle;
  int blockSize_ = kBlockSize;
  int position_ = 0;        // in the block
  int filled_ = 0;          // bytes in the block
  int64_t blockStart_ = 0;  // file offset of the block's first byte
  bool started_ = false;
  bool ended_ = false;
  bool skippedMark_ = false;
  char block_[kBlockSize];
};

// A line as the scan found it, handed to the commit so that it can find
// the line again: where it stood, its length on the disk, and its bytes.
struct ChosenLine {
  int64_t offset = 0;
  int diskLength = 0;    // line end included
  int length = 0;        // of `text`
  char text[kLineSize];  // as the reader returned it: a CR before the LF dropped
};

// Keeps `line`, which must have been read whole.
void KeepLine(const ScheduleLine& line, ChosenLine* chosen);

// Whether the first line of a file, as read, shows the file to be UTF-16:
// it begins with a UTF-16 byte-order mark, or every other byte of it is a
// zero byte.
bool LooksLikeUtf16(const ScheduleLine& first);
