// Replaces '%NAME%' references by environment values, in place.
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
