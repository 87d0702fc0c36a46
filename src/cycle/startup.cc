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

namespace {

// A symbolic link is followed only where the link and the file it names are
// the scheduler's user's own: one planted by another user, in a directory
// they can write, would make the run append to, or create, a file of its
// choosing (as root, anywhere).
os::Handle OpenOwnLink(const char* name) {
  os::FileStatus link, target;
  if (os::StatusOf(name, &link) != 0 || !link.link || link.owner != os::EffectiveUser()) return os::kNoHandle;
  os::Handle log = os::OpenLog(name, true);
  if (log == os::kNoHandle) return log;
  if (os::StatusOf(log, &target) == 0 && target.owner == os::EffectiveUser()) return log;
  os::CloseFile(log);
  return os::kNoHandle;
}

}  // namespace

os::Handle OpenLogFile(const char* name) {
  if (strlen(name) < kLogNameSize) {
    os::Handle log = os::OpenLog(name);
    if (log == os::kNoHandle && os::IsLinkRefused(errno)) log = OpenOwnLink(name);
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
