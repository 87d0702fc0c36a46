/*
 * Works on a private copy of the text and writes it back only after the whole pass succeeds, so a
 * refusal midway discards earlier replacements too.
 */
#include "action/expand.h"

#include <string.h>

#include "os/environment.h"

bool ExpandEnvironment(char* text, size_t size) {
  char work[1024];
  size_t len = strlen(text);
  if (size > sizeof work || len >= size) return false;
  memcpy(work, text, len + 1);
  size_t i = 0;
  while (i < len) {
    if (work[i] != '%') {
      ++i;
      continue;
    }
    if (work[i + 1] == '%') {
      memmove(work + i, work + i + 1, len - i);  // the terminator moves too
      --len;
      ++i;
      continue;
    }
    char* close = work[i + 1] ? strchr(work + i + 1, '%') : nullptr;
    if (!close) {
      ++i;
      continue;
    }
    size_t nameLen = static_cast<size_t>(close - (work + i + 1));
    // Cannot overflow: the name lies between two '%' inside `work`, whose text is under 1024
    // bytes.
    char name[1024];
    for (size_t k = 0; k < nameLen; ++k) {
      char c = work[i + 1 + k];
      name[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    name[nameLen] = '\0';
    const char* value = os::EnvValue(name);
    if (!value) {
      ++i;
      continue;
    }
    size_t valueLen = strlen(value);
    size_t placeholder = nameLen + 2;
    // Equality is refused to keep room for the terminator: with size 80, "%L79%x" and a 79-byte
    // value give 6 - 5 + 79 = 80.
    if (len - placeholder + valueLen >= size) return false;
    // The tail moves first, since a value longer than its placeholder would overwrite it.
    memmove(work + i + valueLen, work + i + placeholder, len - i - placeholder + 1);
    memcpy(work + i, value, valueLen);
    len = len - placeholder + valueLen;
    i += valueLen;
  }
  memcpy(text, work, len + 1);
  return true;
}
