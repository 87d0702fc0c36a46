// The text rule of the console and the log, the same on every system: each
// LF goes out as CR LF. (A C runtime's own text mode would turn the CR LF
// the scheduler already writes into CR CR LF on Windows.)
#pragma once

#include <cstddef>

namespace os {

// Copies text[0..n) into out[0..size), each LF as CR LF, as far as whole
// characters fit (size at least 2); *taken is how many bytes of text went in.
// Returns the bytes of out used.
size_t ToCrLf(const char* text, size_t n, char* out, size_t size, size_t* taken);

// Whether text[0..n) is valid UTF-8 (plain ASCII is): no stray continuation
// byte, no sequence cut short, overlong, past U+10FFFF or a surrogate.
bool IsUtf8(const char* text, size_t n);

}  // namespace os
