#include <limits.h>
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

void SetOwnPathForTest(const char* path) { g_test_own_path = path; }

}  // namespace os
