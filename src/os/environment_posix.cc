#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "os/environment.h"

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

void SetOwnPathForTest(const char* path) { g_test_own_path = path; }

}  // namespace os
