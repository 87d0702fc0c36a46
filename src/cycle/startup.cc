#include "cycle/startup.h"

#include <string.h>

#include "os/environment.h"
#include "report/report.h"

const char kScheduleName[] = "events.shd";
const char kTemporaryName[] = "events.tmp";

int FindHome(const char* argv0, CycleState& state) {
  char path[PATH_MAX];
  if (os::OwnPath(argv0, path, sizeof path) != 0) return -1;
  char* slash = strrchr(path, '/');
  if (!slash) return -1;
  if (slash == path) slash[1] = '\0';  // the root
  else *slash = '\0';
  strcpy(state.programDirectory, path);
  return os::SetDirectory(state.programDirectory);
}

void GoHome(const CycleState& state) { os::SetDirectory(state.programDirectory); }

void OpenLogFile(const char* name, CycleState& state) {
  if (strlen(name) < kLogNameSize) {
    state.report.log = os::OpenLog(name);
    if (state.report.log != os::kNoHandle) return;
  }
  ReportLogUnavailable(name);
}

void CloseLogFile(CycleState& state) {
  if (state.report.log == os::kNoHandle) return;
  os::CloseFile(state.report.log);
  state.report.log = os::kNoHandle;
}
