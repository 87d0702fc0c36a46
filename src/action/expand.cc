#include "action/expand.h"

#include <stdio.h>
#include <string.h>

#include "os/environment.h"
#include "os/path.h"

namespace {

constexpr size_t kNameSize = 80;  // a semaphore or condition: at most 79

// A line end in a name would be a name no line of the file can hold; a
// blank is a file name's own (C:\\Users\\Jane Doe\\...), now that the
// expansion is never written back.
bool HoldsLineEnd(const char* value) { return strpbrk(value, "\r\n") != nullptr; }

void Refuse(NameRefusal* refusal, NameRefusal::Why why, const char* name, size_t length) {
  if (!refusal) return;
  refusal->why = why;
  snprintf(refusal->variable, sizeof refusal->variable, "%.*s", static_cast<int>(length), name);
}

// One pass, as ExpandEnvironment says. For a name (`refusal` given), a value
// that holds a line end is refused too.
bool Expand(char* text, size_t size, NameRefusal* refusal) {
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
    if (refusal && HoldsLineEnd(value)) {
      Refuse(refusal, NameRefusal::HoldsLineEnd, work + i + 1, nameLen);
      return false;
    }
    if (len - placeholder + valueLen >= size) {
      Refuse(refusal, NameRefusal::TooLong, work + i + 1, nameLen);
      return false;
    }
    memmove(work + i + valueLen, work + i + placeholder, len - i - placeholder + 1);
    memcpy(work + i, value, valueLen);
    len = len - placeholder + valueLen;
    i += valueLen;
  }
  memcpy(text, work, len + 1);
  return true;
}

}  // namespace

bool ExpandEnvironment(char* text, size_t size) { return Expand(text, size, nullptr); }

bool ExpandName(const char* written, char* out, NameRefusal* refusal) {
  refusal->why = NameRefusal::None;
  refusal->variable[0] = '\0';
  if (written[0] == '\0') {  // "nul": most names are
    out[0] = '\0';
    return true;
  }
  size_t length = strlen(written);
  memcpy(out, written, length + 1);
  // Most names hold no reference.
  if (memchr(written, '%', length) && !Expand(out, kNameSize, refusal)) return false;
  if (out[0] == '\0') {
    // Every value was empty: name the first reference.
    const char* open = strchr(written, '%');
    const char* close = strchr(open + 1, '%');
    Refuse(refusal, NameRefusal::Empty, open + 1, static_cast<size_t>(close - open - 1));
    return false;
  }
  // Opening a device as a semaphore or condition file can wait for ever.
  if (os::IsDeviceName(out)) {
    Refuse(refusal, NameRefusal::DeviceName, out, strlen(out));
    return false;
  }
  return true;
}
