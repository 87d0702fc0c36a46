/*
 * Both functions scan a counted byte range once, front to back, keeping no state between calls, so
 * a NUL is an ordinary byte.
 */
#include "os/text.h"

namespace os {

size_t ToCrLf(const char* text, size_t n, char* out, size_t size, size_t* taken) {
  size_t len = 0, i = 0;
  // Asks for two free bytes even before a plain character, so no CR LF is split: "abc" with size 3
  // stops after "ab".
  while (i < n && len + 2 <= size) {
    if (text[i] == '\n') out[len++] = '\r';
    out[len++] = text[i++];
  }
  *taken = i;
  return len;
}

bool IsUtf8(const char* text, size_t n) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < n) {
    unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    // The lead byte counts in n - i: a final E2 82 gives 2 <= 2 and fails.
    if (more == 0 || n - i <= more) return false;
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned second = s[i + 1];
    unsigned low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return false;
    for (size_t k = 2; k <= more; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

}  // namespace os
