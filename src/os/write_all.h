// For the os layer only: the one system call of writing, beneath the
// shared WriteBytes and WriteText (write.cc) and their faults; and the
// test's journal of file changes.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "os/fault.h"
#include "os/files.h"

namespace os::detail {

// Writes all n bytes unless the disk refuses some: n, fewer, or -1 with
// errno set when nothing went out.
ssize_t WriteAll(Handle h, const char* p, size_t n);

// Tells the test's journal, if one is kept, what changed; `handle` tells
// the open files apart.
void Journal(FileEvent::Kind kind, int handle, const char* name = "", const char* to = "",
             const void* bytes = nullptr, ssize_t n = 0, bool append = false, bool flushed = false);

// A handle as the journal tells it.
inline int JournalHandle(Handle h) { return static_cast<int>(static_cast<intptr_t>(h)); }

}  // namespace os::detail
