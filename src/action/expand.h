// Replaces '%NAME%' references by environment values.
#pragma once

#include <cstddef>

// One pass over the zero-terminated `text` in its buffer of `size` bytes:
// '%%' becomes '%'; '%NAME%' with NAME set (ASCII case ignored) becomes its
// value, which is not scanned again in this pass; an unset name is left and
// its closing '%' looked at again as a possible opening one.
// Returns false, leaving the text as it was, when a value would not fit:
// a cut name or command could name something else than what was written.
// Buffers of up to 1024 bytes are served; a larger `size` gives false.
bool ExpandEnvironment(char* text, size_t size);

// Why a semaphore or condition cannot be used as it expands.
struct NameRefusal {
  enum Why {
    None,
    TooLong,     // it would not fit in 79 characters
    HoldsLineEnd,  // a value holds a CR or an LF, which no name in a line can
    Empty,       // it comes out as no name at all
    DeviceName,  // it names a device, not a file (Windows: CON, COM1.sem, ...)
    CodePageTooLong,  // read in the system's code page, it needs more than 79 bytes as UTF-8
  };
  Why why = None;
  // As written between its '%', of the value that did it (Empty: the
  // first); for DeviceName the name as it expands.
  char variable[128] = "";
};

// A semaphore or condition as written, expanded in one pass into `out` (at
// least 80 bytes): true, or false with *refusal saying why the expansion
// cannot be used, in which case `out` is not to be used.
bool ExpandName(const char* written, char* out, NameRefusal* refusal);
