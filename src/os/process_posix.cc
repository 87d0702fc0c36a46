#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/environment.h"
#include "os/fault.h"
#include "os/process.h"

extern char** environ;

namespace os {
namespace {

const char* const kExtensions[] = {"", ".com", ".exe", ".cmd", ".bat"};

bool IsBatch(const char* path) {
  size_t n = strlen(path);
  return n >= 4 && (strcasecmp(path + n - 4, ".cmd") == 0 || strcasecmp(path + n - 4, ".bat") == 0);
}

bool Startable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path, IsBatch(path) ? R_OK : X_OK) == 0;
}

// Tries the name and its extensions in one place; true with the path found.
bool FindIn(const std::string& base, std::string* found) {
  for (const char* ext : kExtensions) {
    std::string candidate = base + ext;
    if (Startable(candidate.c_str())) {
      *found = candidate;
      return true;
    }
  }
  return false;
}

bool FindProgram(const char* name, bool search, std::string* found) {
  if (*name == '\0') return false;
  if (FindIn(name, found)) return true;
  if (!search || name[0] == '/') return false;
  const char* path = EnvValue("PATH");
  while (path && *path) {
    const char* end = strchr(path, ':');
    std::string dir(path, end ? static_cast<size_t>(end - path) : strlen(path));
    if (dir.empty()) dir = ".";
    if (dir.size() + strlen(name) + 5 < PATH_MAX && FindIn(dir + "/" + name, found)) return true;
    if (!end) break;
    path = end + 1;
  }
  return false;
}

int Spawn(const std::string& path, char* const* argv, pid_t* pid) {
  int e = fault::Check(Op::Spawn);
  if (e != 0) {
    errno = e > 0 ? e : EAGAIN;
    return -1;
  }
  e = posix_spawn(pid, path.c_str(), nullptr, nullptr, argv, environ);
  if (e != 0) {
    errno = e;
    return -1;
  }
  return 0;
}

int Collect(pid_t pid, int* status) {
  pid_t r;
  do r = waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

const char* Interpreter() {
  const char* comspec = EnvValue("COMSPEC");
  return comspec && *comspec ? comspec : "/bin/sh";
}

const char* InterpreterSwitch() { return "-c"; }

int StartProgram(StartMode mode, const char* name, char* const* words, bool search) {
  std::string path;
  if (!FindProgram(name, search, &path)) return -1;
  std::vector<char*> argv;
  std::string interpreter, text;
  if (IsBatch(path.c_str())) {
    // The shell must not look the script up again: give it a path with a '/'.
    text = path.find('/') == std::string::npos ? "./" + path : path;
    for (char* const* w = words + (words[0] ? 1 : 0); *w; ++w) text.append(" ").append(*w);
    const char* shell = Interpreter();
    if (!FindProgram(shell, true, &interpreter)) return -1;
    argv = {const_cast<char*>(shell), const_cast<char*>("-c"), text.data(), nullptr};
    path = interpreter;
  } else {
    for (char* const* w = words; *w; ++w) argv.push_back(*w);
    argv.push_back(nullptr);
  }
  pid_t pid;
  if (Spawn(path, argv.data(), &pid) != 0) return -1;
  if (mode == StartMode::Detached) return static_cast<int>(pid);
  int status = 0;
  if (Collect(pid, &status) < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int RunCommand(const char* text) {
  const char* shell = Interpreter();
  char* words[] = {const_cast<char*>(shell), const_cast<char*>("-c"), const_cast<char*>(text), nullptr};
  return StartProgram(StartMode::Wait, shell, words, true);
}

int WaitChild(int pid) {
  if (pid <= 0) return -1;
  int status = 0;
  if (Collect(pid, &status) < 0) return -1;
  return WIFEXITED(status) ? pid : -1;
}

int WaitForEndedChild() {
  siginfo_t info;
  for (;;) {
    info.si_pid = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) == 0) return info.si_pid;
    if (errno != EINTR) return -1;
  }
}

int StartThread(void* (*routine)(void*), void* arg) {
  int e = fault::Check(Op::Thread);
  if (e != 0) {
    errno = e > 0 ? e : EAGAIN;
    return -1;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  size_t stack = 256 * 1024;
  if (stack < static_cast<size_t>(PTHREAD_STACK_MIN)) stack = static_cast<size_t>(PTHREAD_STACK_MIN);
  pthread_attr_setstacksize(&attr, stack);
  pthread_t thread;
  e = pthread_create(&thread, &attr, routine, arg);
  pthread_attr_destroy(&attr);
  if (e != 0) {
    errno = e;
    return -1;
  }
  return 0;
}

}  // namespace os
