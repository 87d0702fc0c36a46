// For the console code only: the system's side of standard output (1) and
// the error stream (2).
#pragma once

#include <cstddef>

namespace os::stream {

// Writes all n bytes unless the stream refuses them (then the rest is lost:
// there is nowhere left to report it).
void Write(int stream, const char* p, size_t n);

// The stream is a terminal (standard output is then line-buffered).
bool IsTerminal(int stream);

}  // namespace os::stream
