// The unit tests make held programs watched, as the scheduler does, and the
// watcher is their own executable: started as one, it must do only that,
// before any test runs.
#include "os/process.h"

namespace {
const bool g_watcher = (os::RunWatcherIfOne(), false);
}  // namespace
