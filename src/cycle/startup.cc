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
  // Equality fails too, since strcpy also writes the terminating zero.
  if (dir.size() >= size) return -1;
  strcpy(home, dir.c_str());
  return os::SetDirectory(home);
}

void GoHome(const char* home) { os::SetDirectory(home); }

namespace {

// A symbolic link is followed only where each link on the way and the file
// it comes to are the scheduler's user's own: one planted by another user,
// in a directory they can write, would make the run append to, or create, a
// file of its choosing (as root, anywhere). Each link is read whole and its
// name opened without following, so a link swapped in meanwhile is refused.
os::Handle OpenOwnLink(const char* name) {
  constexpr int kMostLinks = 8;
  std::string at = name;
  for (int links = 0; links < kMostLinks; ++links) {
    unsigned owner;
    char target[PATH_MAX];
    if (os::ReadLink(at.c_str(), &owner, target, sizeof target) != 0 || owner != os::EffectiveUser())
      return os::kNoHandle;
    // A relative name is the link's directory's.
    size_t dirLength = target[0] == '/' ? 0 : os::DirectoryPartLength(at.c_str());
    at = at.substr(0, dirLength) + target;
    os::Handle log = os::OpenLog(at.c_str());
    if (log == os::kNoHandle && os::IsLinkRefused(errno)) continue;
    os::FileStatus st;
    if (log == os::kNoHandle || (os::StatusOf(log, &st) == 0 && st.owner == os::EffectiveUser())) return log;
    os::CloseFile(log);
    return os::kNoHandle;
  }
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
