#include "cycle/startup.h"

#include <limits.h>
#include <string.h>

#include "os/environment.h"
#include "report/report.h"

int FindHome(const char* argv0, char* home, size_t size) {
  char path[PATH_MAX];
  if (os::OwnPath(argv0, path, sizeof path) != 0) return -1;
  char* slash = strrchr(path, '/');
  if (!slash) return -1;
  if (slash == path) slash[1] = '\0';  // the root
  else *slash = '\0';
  if (strlen(path) >= size) return -1;
  strcpy(home, path);
  return os::SetDirectory(home);
}

void GoHome(const char* home) { os::SetDirectory(home); }

os::Handle OpenLogFile(const char* name) {
  if (strlen(name) < kLogNameSize) {
    os::Handle log = os::OpenLog(name);
    if (log != os::kNoHandle) return log;
  }
  ReportLogUnavailable(name);
  return os::kNoHandle;
}

void CloseLogFile(os::Handle& log) {
  if (log == os::kNoHandle) return;
  os::CloseFile(log);
  log = os::kNoHandle;
}
