#include <errno.h>

#include "os/fault.h"
#include "os/files.h"
#include "os/text.h"
#include "os/write_all.h"

namespace os {
namespace {

// A short write that really happened: the first half of the bytes go out.
ssize_t WriteShort(Handle h, const char* p, size_t n) {
  size_t part = n / 2;
  ssize_t w = part > 0 ? detail::WriteAll(h, p, part) : 0;
  errno = ENOSPC;
  return w;
}

}  // namespace

ssize_t WriteBytes(Handle h, const void* bytes, size_t n) {
  int e = fault::Check(Op::Write);
  if (e == kShortCall) return WriteShort(h, static_cast<const char*>(bytes), n);
  if (e != 0) { errno = e; return -1; }
  return detail::WriteAll(h, static_cast<const char*>(bytes), n);
}

ssize_t WriteText(Handle h, const char* text, size_t n) {
  int e = fault::Check(Op::Write);
  if (e != 0 && e != kShortCall) { errno = e; return -1; }
  char out[1024];
  size_t given = 0;
  while (given < n) {
    size_t taken;
    size_t len = ToCrLf(text + given, n - given, out, sizeof out, &taken);
    ssize_t w = e == kShortCall ? WriteShort(h, out, len) : detail::WriteAll(h, out, len);
    if (w != static_cast<ssize_t>(len)) return w < 0 && given == 0 ? -1 : static_cast<ssize_t>(given);
    given += taken;
  }
  return static_cast<ssize_t>(given);
}

}  // namespace os
