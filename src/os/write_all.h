// For the os layer only: the one system call of writing, beneath the
// shared WriteBytes and WriteText (write.cc) and their faults.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "os/files.h"

namespace os::detail {

// Writes all n bytes unless the disk refuses some: n, fewer, or -1 with
// errno set when nothing went out.
ssize_t WriteAll(Handle h, const char* p, size_t n);

}  // namespace os::detail
