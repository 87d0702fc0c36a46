// Cuts the schedule file into lines, reading it in blocks of 32 KiB, and
// knows where each line stands in the file so that it can be replaced.
#pragma once

#include <cstdint>

#include "os/files.h"
#include "schedule/entry.h"

// Four times the block of old: most of what larger reads save (a 7 MB
// schedule is read in under half the time of 8 KiB blocks, and 64 KiB would
// take only a fifth less again), while the peak resident set of a scan,
// which touches the whole block, grows by only 24 KiB.
constexpr int kBlockSize = 32768;

// Room before the block for the start of a line that the next block ends
// (at most 254 bytes), and a little more, so that a look a few bytes before
// a line's start stays in the buffer.
constexpr int kCarryRoom = 320;
// Bytes readable after the end of any line in the block: a line's first 64
// bytes can be loaded in one go however short the line is.
constexpr int kReadAhead = 64;

struct LineReader {
  os::Handle file = os::kNoHandle;
  int blockSize = kBlockSize;  // bytes asked of each read
  // Each read fills the block, which begins kCarryRoom bytes in.
  alignas(64) char buffer[kCarryRoom + kBlockSize + kReadAhead];
  int position = 0;           // in the block; below 0 while on bytes carried over
  int filled = 0;             // bytes the last block read returned
  int64_t blockStart = 0;     // file offset of block[0]
  bool ended = false;
  // The last line read: at most 255 bytes, zero-terminated. A CR directly
  // before the LF is dropped; the line keeps its LF.
  char line[kLineSize];
  int length = 0;
  int diskLength = 0;  // the line's bytes in the file, its line end included
  int64_t offset = 0;  // where the line starts in the file
};

// A line as the scan found it, handed to the commit so that it can find
// the line again: where it stood, its length on the disk, and its bytes.
struct ChosenLine {
  int64_t offset = 0;
  int diskLength = 0;    // line end included
  int length = 0;        // of `text`
  char text[kLineSize];  // as the reader returned it: a CR before the LF dropped
};

// The line the reader returned last.
void KeepLine(const LineReader& reader, ChosenLine* line);

// Starts reading `file` from its current position, which must be its start,
// in blocks of `blockSize` bytes (1 to kBlockSize; smaller blocks are for
// tests, which want many block ends in few bytes).
void ResetReader(LineReader& reader, os::Handle file, int blockSize = kBlockSize);

// Reads the next line: its length, 0 at the end of the file, -1 when a block
// read failed. A line of more than 255 bytes comes back as its first 255
// bytes without line end; the rest is the next line.
int ReadLine(LineReader& reader);

// The next line's bytes where they lie in the reader's buffer, before the
// reader copies them into `line`.
struct LineSpan {
  const char* bytes;  // the line's first byte; kReadAhead bytes from here are readable
  int content;        // bytes before the LF (a CR before it included), or all of a line without one
  bool hasLf;         // the line ends in an LF, which follows `content`
  bool hasNul;        // a zero byte stands among the content
};

// Finds the next line (1), or 0 at the end of the file, -1 when a block read
// failed: the lines and the reads of ReadLine, exactly. The span is good
// until the next call; TakeLine then makes it the line read. At the end of
// the file the line read is left empty, as ReadLine leaves it.
int NextLineSpan(LineReader& reader, LineSpan* span);

// Copies the span NextLineSpan gave last into `line` and sets the line's
// length, disk length and offset, as ReadLine leaves them: the length.
int TakeLine(LineReader& reader, const LineSpan& span);
