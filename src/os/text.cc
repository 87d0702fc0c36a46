/*
 * Expands text chunk by chunk; the two-byte reserve keeps a CR LF pair whole.
 */
#include "os/text.h"

namespace os {

size_t ToCrLf(const char* text, size_t n, char* out, size_t size, size_t* taken) {
  size_t len = 0, i = 0;
  while (i < n && len + 2 <= size) {
    if (text[i] == '\n') out[len++] = '\r';
    out[len++] = text[i++];
  }
  *taken = i;
  return len;
}

}  // namespace os
