#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/console.h"
#include "os/environment.h"
#include "os/fault.h"
#include "os/process.h"
#include "os/test_hooks.h"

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

// What starting a program comes to: the file to execute and its argv.
struct Invocation {
  std::string path, text;
  std::vector<char*> argv;
};

bool Resolve(const char* name, char* const* words, bool search, Invocation* inv) {
  if (!FindProgram(name, search, &inv->path)) return false;
  if (!IsBatch(inv->path.c_str())) {
    for (char* const* w = words; *w; ++w) inv->argv.push_back(*w);
    inv->argv.push_back(nullptr);
    return true;
  }
  // The shell must not look the script up again: give it a path with a '/'.
  inv->text = inv->path.find('/') == std::string::npos ? "./" + inv->path : inv->path;
  for (char* const* w = words + (words[0] ? 1 : 0); *w; ++w) inv->text.append(" ").append(*w);
  const char* shell = Interpreter();
  if (!FindProgram(shell, true, &inv->path)) return false;
  inv->argv = {const_cast<char*>(shell), const_cast<char*>("-c"), inv->text.data(), nullptr};
  return true;
}

// The signals that stop a run, and the waited-for program they are passed
// on to. That program leads a process group of its own, so a signal passed
// on reaches everything it started (a shell's commands, their children),
// and nothing detached; a terminal's Ctrl-C, which reaches the run's group
// only, is passed on the same way.
constexpr int kStopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int kStopSignalCount = 4;
volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_waited = 0;  // the waited program's process group

void NoteStopSignal(int sig) {
  int saved = errno;
  if (g_stop == 0) g_stop = sig;
  pid_t group = static_cast<pid_t>(g_waited);
  if (group > 0) {
    kill(-group, sig);
    // A program stopped (one that read the terminal from outside its
    // foreground) acts on the signal only once it goes on.
    kill(-group, SIGCONT);
  }
  errno = saved;
}

// Only there so that a child's end interrupts sigsuspend.
void NoteChildEnded(int) {}

void SetDisposition(int sig, void (*handler)(int)) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

int Collect(pid_t pid, int* status) {
  pid_t r;
  do r = waitpid(pid, status, 0);
  while (r < 0 && errno == EINTR);
  return r;
}

void Collect(pid_t pid) {
  int status;
  Collect(pid, &status);
}

// Starts the program. A waited one's id is noted for the stop signals
// before any of them can be handled: one that comes while it starts is
// passed on to it all the same. The child gets the signal mask as it was.
int Spawn(const Invocation& inv, bool waited, pid_t* pid) {
  int e = fault::Check(Op::Spawn);
  if (e != 0) {
    errno = e > 0 ? e : EAGAIN;
    return -1;
  }
  FlushOut();
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  sigprocmask(SIG_BLOCK, &stops, &old);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &old);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (waited) {
    posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, led by it
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  e = posix_spawn(pid, inv.path.c_str(), nullptr, &attr, inv.argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (e == 0 && waited) g_waited = *pid;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (e != 0) {
    fault::NoteStartFailed();
    errno = e;
    return -1;
  }
  return 0;
}

bool SendAll(int fd, const void* bytes, size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads up to n bytes, fewer only at the end: the count, or -1.
ssize_t ReadUpTo(int fd, void* bytes, size_t n) {
  char* p = static_cast<char*>(bytes);
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, p + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(done);
}

// A process made by forking runs without the test's planned faults and
// journal, and with no stop signal noted.
void EnterChild() {
  ClearFaults();
  JournalFileEvents(nullptr);
  g_stop = 0;
  g_waited = 0;
}

// The held process: it waits for the word to go on, then becomes the
// program. A stop signal from the terminal while it waits is the run's to
// act on; the program gets the dispositions the run was started with.
[[noreturn]] void RunHeld(int control, const char* name, char* const* words, bool search) {
  struct sigaction saved[kStopSignalCount];
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int i = 0; i < kStopSignalCount; ++i) sigaction(kStopSignals[i], &ignore, &saved[i]);
  char go = 0;
  ssize_t r;
  do r = read(control, &go, 1);
  while (r < 0 && errno == EINTR);
  if (r != 1 || go != 'g') _exit(0);  // given up, or the run has ended
  for (int i = 0; i < kStopSignalCount; ++i) {
    if (saved[i].sa_handler == NoteStopSignal) {
      saved[i].sa_handler = SIG_DFL;
      saved[i].sa_flags = 0;
    }
    sigaction(kStopSignals[i], &saved[i], nullptr);
  }
  int error = ENOENT;
  Invocation inv;
  if (Resolve(name, words, search, &inv)) {
    execve(inv.path.c_str(), inv.argv.data(), environ);
    error = errno;
  }
  SendAll(control, &error, sizeof error);
  _exit(127);
}

// Every descriptor the scheduler opened for itself is close-on-exec; a
// watcher, which never executes anything, closes them, so that it holds no
// file, lock or socket of the run while it waits, perhaps for hours.
void CloseOwnDescriptors(int keep) {
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (struct dirent* e = readdir(d)) {
      int fd = atoi(e->d_name);
      if (fd > 2 && fd != own) fds.push_back(fd);
    }
    closedir(d);
  } else {
    long most = sysconf(_SC_OPEN_MAX);
    if (most < 0 || most > 4096) most = 4096;
    for (int fd = 3; fd < most; ++fd) fds.push_back(fd);
  }
  for (int fd : fds) {
    int flags = fd == keep ? -1 : fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC)) close(fd);
  }
}

// The file holds exactly these n bytes.
bool Holds(const char* file, const char* bytes, size_t n) {
  int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string content(n + 1, '\0');
  ssize_t r = ReadUpTo(fd, content.data(), n + 1);
  close(fd);
  return r == static_cast<ssize_t>(n) && memcmp(content.data(), bytes, n) == 0;
}

// The watcher: it makes the held process as its own child and tells the
// run its id; once told to go on, it passes that on, waits for the program
// to end (leaving it uncollected, so its id still names it), removes the
// file if it is still the program's, and ends. It holds no console: a
// reader of the run's output must not wait for it.
[[noreturn]] void Watch(int control, const char* name, char* const* words, bool search, const char* file) {
#ifdef __linux__
  // Seen in ps and pgrep as what it is, not as a scheduler still running.
  prctl(PR_SET_NAME, "sched-watcher");
#endif
  CloseOwnDescriptors(control);
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) _exit(1);
  pid_t program = fork();
  if (program < 0) _exit(1);
  if (program == 0) {
    close(sv[0]);
    close(control);
    RunHeld(sv[1], name, words, search);
  }
  close(sv[1]);
  for (int sig : kStopSignals) SetDisposition(sig, SIG_IGN);
  int32_t id = program;
  std::string message;
  if (SendAll(control, &id, sizeof id)) {
    char block[1024];
    ssize_t r;
    while ((r = ReadUpTo(control, block, sizeof block)) > 0 && message.size() < 65536)
      message.append(block, static_cast<size_t>(r));
  }
  close(control);
  if (message.empty() || message[0] != 'g') {
    close(sv[0]);
    Collect(program);
    _exit(0);
  }
  int error = 0;
  if (SendAll(sv[0], "g", 1)) ReadUpTo(sv[0], &error, sizeof error);
  close(sv[0]);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (null > 2) close(null);
  }
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  if (Holds(file, message.data() + 1, message.size() - 1)) unlink(file);
  Collect(program);
  _exit(0);
}

}  // namespace

const char* Interpreter() {
  const char* comspec = EnvValue("COMSPEC");
  return comspec && *comspec ? comspec : "/bin/sh";
}

const char* InterpreterSwitch() { return "-c"; }

int StartProgram(StartMode mode, const char* name, char* const* words, bool search, ProgramEnd* end) {
  Invocation inv;
  if (!Resolve(name, words, search, &inv)) return -1;
  pid_t pid;
  if (Spawn(inv, mode == StartMode::Wait, &pid) != 0) return -1;
  if (mode == StartMode::Detached) return static_cast<int>(pid);
  int status = 0;
  int collected = Collect(pid, &status);
  g_waited = 0;
  if (collected < 0) return -1;
  if (end && (WIFEXITED(status) || WIFSIGNALED(status)))
    *end = ProgramEnd{true, WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int HoldProgram(const char* name, char* const* words, bool search, bool watched, const char* file, HeldProgram* out) {
  *out = HeldProgram();
  int e = fault::Check(Op::Spawn);
  if (e != 0) {
    errno = e > 0 ? e : EAGAIN;
    return -1;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  FlushOut();
  pid_t pid = fork();
  if (pid < 0) {
    fault::NoteStartFailed();
    int saved = errno;
    close(sv[0]);
    close(sv[1]);
    errno = saved;
    return -1;
  }
  if (pid == 0) {
    close(sv[0]);
    EnterChild();
    if (watched) Watch(sv[1], name, words, search, file);
    setpgid(0, 0);  // waited for: a group of its own, as for StartProgram
    RunHeld(sv[1], name, words, search);
  }
  close(sv[1]);
  // Also here, so the group is there before any signal is passed on to it.
  if (!watched) setpgid(pid, pid);
  out->control = static_cast<Handle>(sv[0]);
  out->watched = watched;
  if (!watched) {
    out->pid = pid;
    return 0;
  }
  out->watcher = pid;
  int32_t program = 0;
  if (ReadUpTo(sv[0], &program, sizeof program) != static_cast<ssize_t>(sizeof program) || program <= 0) {
    fault::NoteStartFailed();  // the watcher could not make the program's process
    close(sv[0]);
    Collect(pid);
    *out = HeldProgram();
    errno = EAGAIN;
    return -1;
  }
  out->pid = program;
  return 0;
}

int StartHeld(HeldProgram& held, const void* record, size_t n) {
  if (held.pid <= 0 || held.control == kNoHandle) return -1;
  FlushOut();
  if (held.watched) {
    std::string message = "g";
    message.append(static_cast<const char*>(record), n);
    held.started = SendAll(static_cast<int>(held.control), message.data(), message.size());
    close(static_cast<int>(held.control));
    held.control = kNoHandle;
    return held.started ? 0 : -1;
  }
  // Passed on from the moment it may run: a SIGTERM now must reach it.
  g_waited = held.pid;
  int error = 0;
  int control = static_cast<int>(held.control);
  ssize_t r = SendAll(control, "g", 1) ? ReadUpTo(control, &error, sizeof error) : -1;
  close(control);
  held.control = kNoHandle;
  if (r == 0) {  // its end of the socket closed as it became the program
    held.started = true;
    return 0;
  }
  g_waited = 0;
  Collect(held.pid);
  held = HeldProgram();
  errno = r > 0 ? error : EPIPE;
  return -1;
}

ProgramEnd WaitHeld(HeldProgram& held) {
  if (held.watched || !held.started || held.pid <= 0) return ProgramEnd();
  g_waited = held.pid;
  siginfo_t info = {};
  int r;
  while ((r = waitid(P_PID, static_cast<id_t>(held.pid), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
  }
  g_waited = 0;
  if (r != 0) return ProgramEnd();
  bool signalled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
  return ProgramEnd{true, signalled, info.si_status};
}

void EndHeld(HeldProgram& held) {
  if (held.control != kNoHandle) close(static_cast<int>(held.control));  // never started: it ends
  if (!held.watched && held.pid > 0) Collect(held.pid);
  else if (held.watched && !held.started && held.watcher > 0) Collect(held.watcher);
  held = HeldProgram();
}

int WaitAnyChild() {
  // No child at all, as at the end of most runs: told without a change of
  // the signal settings, and no child can appear but by this process.
  siginfo_t probe;
  if (waitid(P_ALL, 0, &probe, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return -1;
  // The stop signals and a child's end are let through only inside
  // sigsuspend, so neither can slip in between the test and the wait.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  for (int sig : kStopSignals) sigaddset(&blocked, sig);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  struct sigaction chld = {}, oldChld;
  chld.sa_handler = NoteChildEnded;
  sigemptyset(&chld.sa_mask);
  chld.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &chld, &oldChld);
  int result;
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      result = -1;  // no child at all
      break;
    }
    if (info.si_pid != 0) {
      result = info.si_pid;
      break;
    }
    if (g_stop != 0) {
      result = 0;
      break;
    }
    sigsuspend(&old);
  }
  sigaction(SIGCHLD, &oldChld, nullptr);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

void CollectEndedChildren() {
  int status;
  pid_t r;
  do r = waitpid(-1, &status, WNOHANG);
  while (r > 0 || (r < 0 && errno == EINTR));
}

void RunWatcherIfOne() {}

void CatchStopSignals() {
  g_stop = 0;
  for (int sig : kStopSignals) {
    struct sigaction old;
    // Ignored by whoever started the run (a background job, nohup): so it stays.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    SetDisposition(sig, NoteStopSignal);
  }
}

int StopSignal() { return g_stop; }

bool PlanProgram(const char* name, char* const* words, bool search, ProgramPlan* plan) {
  *plan = ProgramPlan();
  Invocation inv;
  if (!FindProgram(name, search, &plan->found) || !Resolve(name, words, search, &inv)) return false;
  plan->started = inv.path;
  for (char* const* a = inv.argv.data(); *a; ++a) plan->argv.emplace_back(*a);
  return true;
}

}  // namespace os
