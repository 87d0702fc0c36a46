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

// The forms of the screen: one for any machine, one for machines with
// AVX-512 (byte and word instructions), picked at run time.
enum class ScreenForm { Portable, Avx512 };

// Whether this build has the form and this machine can run it.
bool HasScreenForm(ScreenForm form);
// The form the scan uses.
ScreenForm BestScreenForm();

// A number of 1 to 4 digits that ends at byte load + 3 of a line: those 4
// bytes are read, and their `cut` low bits, the bytes before the number
// (read little-endian), cleared.
struct ScreenNumber {
  int8_t load, cut;
};

// One shape of a line's date, time and period, by the classes of its bytes
// before the fourth word, which decide whether they are read whole: and
// then where the start's numbers stand.
struct ScreenShape {
  uint64_t key = 0;       // non-blank bytes, and dots shifted up by 32
  uint32_t colons = ~0u;  // never a shape's: dots and colons are apart
  bool valid = false;
  ScreenNumber day, month, year, hour, minute;
};

// What the screen learns in a scan: the shapes of the lines it has read, by
// the classes of their bytes.
struct LineScreen {
  ScreenShape shapes[256];
  ScreenShape unkept;  // the shape of a line whose shape is not kept
};

// Looks at the line `span` holds; reads up to 4 bytes before its start and
// kReadAhead bytes from it, which the reader's buffer holds.
Screened ScreenLine(const LineSpan& span, int64_t* startMinute, ScreenForm form = BestScreenForm());

// Reads on, as ReadLine does, to the next line the scan must parse: comment
// lines, and entry lines that ScreenLine reads with a start after
// `latestStart`, are passed over. The reads made, and the result, are
// ReadLine's for the line returned.
int ReadLineToParse(LineReader& reader, LineScreen& screen, int64_t latestStart);
int ReadLineToParse(LineReader& reader, LineScreen& screen, int64_t latestStart, ScreenForm form);

// The byte classes the screen works from, for the first 64 bytes of a line:
// bit i stands for byte i.
struct ByteClasses {
  uint64_t blank;    // space, tab, CR, LF, vertical tab, form feed
  uint64_t digit;    // 0-9
  uint64_t dot;      // .
  uint64_t colon;    // :
  uint64_t special;  // a mode character ? @ ! & ^, ';', '%'
  uint64_t lf;
  uint64_t nul;      // zero bytes
  uint64_t end;      // lf | nul: where the line, or what the parser reads of it, ends
};

// The classes byte by byte, which each form's vector reading must match.
ByteClasses ClassifyBytes(const char* bytes);
ByteClasses ClassifyBytes(const char* bytes, ScreenForm form);
