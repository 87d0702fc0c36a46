/*
 * Writes bytes or console-style text through one path: ask the fault injector, write, then journal
 * what went out. The injector is asked once per call, so one verdict covers every piece of a long
 * text.
 */
#include <errno.h>

#include <utility>

#include "os/fault.h"
#include "os/files.h"
#include "os/text.h"
#include "os/write_all.h"

namespace os {

void detail::Journal(FileEvent::Kind kind, int handle, const char* name, const char* to, const void* bytes, ssize_t n,
                     bool append, bool flushed) {
  if (!fault::Journaling()) return;
  FileEvent e;
  e.kind = kind;
  e.handle = handle;
  e.name = name;
  e.to = to;
  if (bytes && n > 0) e.bytes.assign(static_cast<const char*>(bytes), static_cast<size_t>(n));
  e.append = append;
  e.flushed = flushed;
  fault::Note(std::move(e));
}

namespace {

// A short write that really happened: the first half of the bytes go out.
ssize_t WriteShort(Handle h, const char* p, size_t n) {
  size_t part = n / 2;
  ssize_t w = part > 0 ? detail::WriteAll(h, p, part) : 0;
  // Set after the write, which could change errno itself. One byte halves to zero, so nothing is
  // written and 0 is returned.
  errno = ENOSPC;
  return w;
}

}  // namespace

ssize_t WriteBytes(Handle h, const void* bytes, size_t n) {
  int e = fault::Check(Op::Write);
  if (e != 0 && e != kShortCall) { errno = e; return -1; }
  const char* p = static_cast<const char*>(bytes);
  ssize_t w = e == kShortCall ? WriteShort(h, p, n) : detail::WriteAll(h, p, n);
  detail::Journal(FileEvent::Write, detail::JournalHandle(h), "", "", p, w);
  return w;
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
    detail::Journal(FileEvent::Write, detail::JournalHandle(h), "", "", out, w);
    // The result counts text bytes of whole pieces only. Plain text goes out 1023 bytes at a time,
    // so a failure in the second piece returns 1023; -1 is kept for an error before any piece was
    // finished.
    if (w != static_cast<ssize_t>(len)) return w < 0 && given == 0 ? -1 : static_cast<ssize_t>(given);
    given += taken;
  }
  return static_cast<ssize_t>(given);
}

}  // namespace os
