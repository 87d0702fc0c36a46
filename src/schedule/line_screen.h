// A quick look at a line where it lies in the reader's buffer. The scan must
// check every line, but it needs the fields only of a line that could be
// chosen: most lines are comments or entries that start after the best
// entry so far, and the screen tells those apart without parsing them.
#pragma once

#include <cstdint>

#include "schedule/line_reader.h"

enum class Screened {
  // IsCommentLine holds for the line as ReadLine would return it.
  Comment,
  // ParseEntry reads the line as an entry whose start is *startMinute
  // (MinutesSinceEpoch), and its condition holds no '%', so it fits as it
  // stands once expanded.
  Entry,
  // Neither is certain: the line must be parsed. Most such lines are
  // malformed, or unusual in their blanks, numbers or length.
  Unsure,
};

// Looks at the line `span` holds; reads up to 4 bytes before its start and
// kReadAhead bytes from it, which the reader's buffer holds.
Screened ScreenLine(const LineSpan& span, int64_t* startMinute);

// Reads on, as ReadLine does, to the next line the scan must parse: comment
// lines, and entry lines that ScreenLine reads with a start after
// `latestStart`, are passed over. The reads made, and the result, are
// ReadLine's for the line returned.
int ReadLineToParse(LineReader& reader, int64_t latestStart);

// The byte classes the screen works from, for the first 64 bytes of a line:
// bit i stands for byte i.
struct ByteClasses {
  uint64_t blank;    // space, tab, CR, LF, vertical tab, form feed
  uint64_t digit;    // 0-9
  uint64_t dot;      // .
  uint64_t colon;    // :
  uint64_t special;  // a mode character ? @ ! & ^, ';', '%'
};

// The classes byte by byte; the screen uses a vector form where the machine
// has one, which must agree with this.
ByteClasses ClassifyBytes(const char* bytes);
ByteClasses ClassifyBytesFast(const char* bytes);
