// Standard output and the error stream. Both are text: every LF goes out as
// CR LF. Standard output is line-buffered on a terminal, else sent in
// 4096-byte blocks; it is flushed by FlushOut() (at exit), not before a child
// starts. The error stream is unbuffered. Failures to write are not reported:
// there is nowhere left to report them.
#pragma once

#include <cstddef>
#include <string>

namespace os {

// Writes text and a line end to standard output.
void PutLine(const char* text);

// printf-style to standard output.
void PrintOut(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style to the error stream.
void PrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends what standard output holds.
void FlushOut();

// The same streams without the CR LF conversion, for tools whose output other
// programs on this system read (standard output keeps its buffer and order).
void WriteOut(const char* bytes, size_t n);
void WriteErr(const char* bytes, size_t n);

// Tests collect both streams in memory: os/test_hooks.h.

}  // namespace os
