// For the os layer only: the one system call of writing, beneath the
// shared WriteBytes and WriteText (write.cc) and their faults; naming a
// file that has none (prepared.cc); and the test's journal of file changes.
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

// Gives the prepared file that has no name (os::PrepareFile) the name
// `name`, unless that exists: 0, or -1. The handle stays open.
int NameUnnamed(PreparedFile& file, const char* name);

// A handle as the journal tells it.
inline int JournalHandle(Handle h) { return static_cast<int>(static_cast<intptr_t>(h)); }

}  // namespace os::detail
