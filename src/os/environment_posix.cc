#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/auxv.h>
#endif

#include "os/environment.h"
#include "os/test_hooks.h"

extern char** environ;

namespace os {
namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

const char* g_test_own_path = nullptr;

int Resolve(const char* path, char* out, size_t size) {
  char full[PATH_MAX];
  if (!realpath(path, full) || strlen(full) >= size) return -1;
  strcpy(out, full);
  return 0;
}

// Whether a name holds a "." or ".." component, which a path of the
// executable should not show.
bool HasDotComponent(const char* name) {
  for (const char* p = name; *p; ++p) {
    if (p != name && p[-1] != '/') continue;
    size_t dots = p[0] == '.' ? (p[1] == '.' ? 2 : 1) : 0;
    if (dots && (p[dots] == '/' || p[dots] == '\0')) return true;
  }
  return false;
}

// The name the program was started by, made full, where it names the file
// itself and not a link to it: one lookup, where /proc/self/exe costs a new
// process some 40 microseconds (its /proc entries are made on first use),
// most of what the scheduler's start costs beyond reading the schedule.
// Directories on the way may be links: the file's directory is the same.
bool StartedByItsOwnName(char* out, size_t size) {
#if defined(__linux__)
  const char* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  if (!name) return false;
  while (name[0] == '.' && name[1] == '/') {  // "./sched", as a batch loop starts it
    name += 2;
    while (name[0] == '/') ++name;
  }
  if (name[0] == '\0' || HasDotComponent(name)) return false;
  char target[1];
  // EINVAL: it exists and is not a link. Gone (replaced since) or a link:
  // the system's answer.
  if (readlink(name, target, sizeof target) >= 0 || errno != EINVAL) return false;
  size_t at = 0;
  if (name[0] != '/') {
    if (!getcwd(out, size)) return false;
    at = strlen(out);
    if (at > 1) out[at++] = '/';
  }
  if (at + strlen(name) >= size) return false;
  strcpy(out + at, name);
  return true;
#else
  (void)out;
  (void)size;
  return false;
#endif
}

}  // namespace

const char* EnvValue(const char* name) {
  size_t len = strlen(name);
  for (char** e = environ; e && *e; ++e) {
    const char* entry = *e;
    size_t i = 0;
    while (i < len && entry[i] != '\0' && entry[i] != '=' && AsciiUpper(entry[i]) == AsciiUpper(name[i])) ++i;
    if (i == len && entry[i] == '=') return entry + len + 1;
  }
  return nullptr;
}

unsigned ProcessId() { return static_cast<unsigned>(getpid()); }

namespace {
unsigned g_test_user = kNoUserForTest;
}  // namespace

unsigned EffectiveUser() { return g_test_user != kNoUserForTest ? g_test_user : static_cast<unsigned>(geteuid()); }

void SetEffectiveUserForTest(unsigned uid) { g_test_user = uid; }

int GroupId(const char* name, unsigned* id) {
  char* end;
  unsigned long number = strtoul(name, &end, 10);
  if (*name >= '0' && *name <= '9' && *end == '\0') {
    *id = static_cast<unsigned>(number);
    return 0;
  }
  struct group g, *found = nullptr;
  char buffer[4096];
  if (getgrnam_r(name, &g, buffer, sizeof buffer, &found) != 0 || !found) return -1;
  *id = static_cast<unsigned>(found->gr_gid);
  return 0;
}

void UserText(unsigned uid, char* out, size_t size) {
  struct passwd p, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(static_cast<uid_t>(uid), &p, buffer, sizeof buffer, &found) == 0 && found)
    snprintf(out, size, "%s (uid %u)", found->pw_name, uid);
  else
    snprintf(out, size, "uid %u", uid);
}

void GroupText(unsigned gid, char* out, size_t size) {
  struct group g, *found = nullptr;
  char buffer[4096];
  if (getgrgid_r(static_cast<gid_t>(gid), &g, buffer, sizeof buffer, &found) == 0 && found)
    snprintf(out, size, "%s (gid %u)", found->gr_name, gid);
  else
    snprintf(out, size, "gid %u", gid);
}

int HostName(char* out, size_t size) {
  if (size == 0 || gethostname(out, size) != 0) return -1;
  out[size - 1] = '\0';
  return 0;
}

int BootId(char* out, size_t size) {
  if (size == 0) return -1;
  out[0] = '\0';
  int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, out, size - 1);
  close(fd);
  if (n < 0) n = 0;
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == ' ')) --n;
  out[n] = '\0';
  return 0;
}

namespace {

// The fields of /proc/PID/stat after the command name, which may hold
// blanks and parentheses: from the process state on, each followed by a
// blank. False where there is no such file.
bool StatFields(unsigned pid, char* out, size_t size) {
  char path[64], stat[1024];
  snprintf(path, sizeof path, "/proc/%u/stat", pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  char* p = strrchr(stat, ')');
  if (!p || p[1] != ' ') return false;
  snprintf(out, size, "%s", p + 2);
  return true;
}

// The n-th field (3 = the state) of those fields.
const char* Field(const char* fields, int n) {
  for (int field = 3; field < n && *fields; ++fields)
    if (*fields == ' ') ++field;
  return fields;
}

}  // namespace

uint64_t ProcessStartTime(unsigned pid) {
  char fields[1024];
  if (!StatFields(pid, fields, sizeof fields)) return 0;
  return strtoull(Field(fields, 22), nullptr, 10);
}

bool ProcessExists(unsigned pid) {
  if (pid == 0) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // Ended, but not collected: its parent may still be about to act on its
  // end, so it counts as running. Left to an init that never collects
  // (PID 1 in some containers), it has ended for good.
  char fields[1024];
  if (getpid() != 1 && StatFields(pid, fields, sizeof fields) && fields[0] == 'Z' &&
      strtoul(Field(fields, 4), nullptr, 10) == 1)
    return false;
  return true;
}

int OwnPath(const char* argv0, char* out, size_t size) {
  if (g_test_own_path) return Resolve(g_test_own_path, out, size);
  if (StartedByItsOwnName(out, size)) return 0;
  char link[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
  if (n > 0) {
    link[n] = '\0';
    if (strlen(link) >= size) return -1;
    strcpy(out, link);
    return 0;
  }
  if (!argv0 || !*argv0) return -1;
  if (strchr(argv0, '/')) return Resolve(argv0, out, size);
  const char* path = getenv("PATH");
  while (path && *path) {
    const char* end = strchr(path, ':');
    size_t dirLen = end ? static_cast<size_t>(end - path) : strlen(path);
    char candidate[PATH_MAX];
    if (dirLen + 1 + strlen(argv0) < sizeof candidate) {
      memcpy(candidate, path, dirLen);
      candidate[dirLen] = '/';
      strcpy(candidate + dirLen + 1, argv0);
      if (access(candidate, X_OK) == 0) return Resolve(candidate, out, size);
    }
    if (!end) break;
    path = end + 1;
  }
  return -1;
}

void Utf8Arguments(int*, char***) {}

bool IsSystemHelpSwitch(const char*) { return false; }

bool NonUtf8InCodePage() { return false; }

unsigned CodePage() { return 0; }

bool CodePageToUtf8(const char* text, char* out, size_t size) {
  size_t n = strlen(text);
  out[0] = '\0';
  if (n >= size) return false;
  memcpy(out, text, n + 1);
  return true;
}

void SetOwnPathForTest(const char* path) { g_test_own_path = path; }

}  // namespace os
