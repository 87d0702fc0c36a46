#include "cycle/startup.h"

#include <limits.h>
#include <string.h>

#include <string>

#include "os/environment.h"
#include "os/path.h"
#include "report/report.h"

int FindHome(const char* argv0, char* home, size_t size) {
  char path[PATH_MAX];
  if (os::OwnPath(argv0, path, sizeof path) != 0) return -1;
  if (os::DirectoryPartLength(path) == 0) return -1;
  std::string dir = os::DirectoryName(path);  // the root keeps its separator
  if (dir.size() >= size) return -1;
  strcpy(home, dir.c_str());
  return os::SetDirectory(home);
}

void GoHome(const char* home) { os::SetDirectory(home); }

os::Handle OpenLogFile(const char* name) {
  if (strlen(name) < kLogNameSize) {
    os::Handle log = os::OpenLog(name);
    // The schedule as its own log would grow under the scan with every line
    // it reports, and be read for ever.
    if (log != os::kNoHandle && !os::SameFile(log, "events.shd")) return log;
    if (log != os::kNoHandle) os::CloseFile(log);
  }
  ReportLogUnavailable(name);
  return os::kNoHandle;
}

void CloseLogFile(os::Handle& log) {
  if (log == os::kNoHandle) return;
  os::CloseFile(log);
  log = os::kNoHandle;
}
