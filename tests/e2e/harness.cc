#include "e2e/harness.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

extern char** environ;

namespace {

// Runs argv (argv[0] a path) with no input and no output; its exit code, or -1.
int RunQuietly(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& s : copy) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
  pid_t pid;
  int e = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

std::string TargetPath(const std::string& path) {
  if (!kWindowsTarget) return path;
  std::string w = "Z:" + path;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

std::string Recorded(const std::vector<std::string>& words, const std::vector<std::string>& then) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) s += words[i] + (kWindowsTarget && i + 1 < words.size() ? " " : "\n");
  for (const std::string& l : then) s += l + "\n";
  return s;
}

const char* InterpreterSwitch() { return kWindowsTarget ? "/c" : "-c"; }

std::string SearchPath(const std::vector<std::string>& dirs) {
  std::string s;
  for (const std::string& d : dirs) s += TargetPath(d) + (kWindowsTarget ? ";" : ":");
  if (kWindowsTarget) return s + "C:\\windows\\system32;C:\\windows";
  const char* path = getenv("PATH");
  return s + (path ? path : "/usr/bin:/bin");
}

std::string ProgramName(const std::string& base) { return kWindowsTarget ? base + ".exe" : base; }

bool WithoutFileOverride(std::vector<std::string>* launcher, std::string* why) {
  launcher->clear();
  if (kWindowsTarget && geteuid() == 0) {
    // Under wine a read-only file is one without write bits for its owner,
    // which root ignores as it ignores them for any program.
    *why = "running as root, and no launcher takes root's override of permission bits from a program under wine";
    return false;
  }
  if (geteuid() != 0) return true;
  // Dropped from the bounding and inheritable sets, the capabilities are not
  // regained when the scheduler is executed.
  static const std::vector<std::string> found = [] {
    for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv", "/usr/sbin/setpriv", "/sbin/setpriv"}) {
      if (access(p, X_OK) != 0) continue;
      std::vector<std::string> l = {p, "--bounding-set=-dac_override,-dac_read_search",
                                    "--inh-caps=-dac_override,-dac_read_search", "--"};
      // It works here when it starts a program that then cannot open a 0444 file for writing.
      TempDir probeDir;
      std::string readOnly = probeDir / "read-only";
      WriteFile(readOnly, "", 0444);
      std::vector<std::string> starts = l, refused = l;
      starts.push_back("/bin/true");
      refused.insert(refused.end(), {"/bin/sh", "-c", "exec 3>>\"$0\"", readOnly});
      if (RunQuietly(starts) == 0 && RunQuietly(refused) != 0) return l;
    }
    return std::vector<std::string>();
  }();
  if (found.empty()) {
    *why = "running as root, and no working setpriv to drop CAP_DAC_OVERRIDE";
    return false;
  }
  *launcher = found;
  return true;
}

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (done()) return true;
    clock_gettime(CLOCK_MONOTONIC, &now);
    double waited =
        static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    if (waited > seconds) return false;
    usleep(5000);
  }
}

std::string CommentLines(size_t size, char fill) {
  std::string out;
  while (size > 0) {
    size_t line = size >= 203 ? 100 : size;  // the last one takes the rest: 3 to 202 bytes
    out += ";" + std::string(line - 3, fill) + "\r\n";
    size -= line;
  }
  return out;
}

namespace {

// Clears libfaketime's leftovers of processes that no longer run, whoever
// started them, so a reused process id cannot meet one.
void SweepFakeTimeLeftovers() {
  DIR* d = opendir("/dev/shm");
  if (!d) return;
  while (struct dirent* e = readdir(d)) {
    const char* name = e->d_name;
    const char* id = strncmp(name, "faketime_shm_", 13) == 0       ? name + 13
                     : strncmp(name, "sem.faketime_sem_", 17) == 0 ? name + 17
                                                                   : nullptr;
    if (!id) continue;
    long pid = strtol(id, nullptr, 10);
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      unlink((std::string("/dev/shm/") + name).c_str());
  }
  closedir(d);
}

}  // namespace

SchedulerDir::SchedulerDir() {
  static bool swept = (SweepFakeTimeLeftovers(), true);
  (void)swept;
  WriteFile(executable(), ReadFile(SCHED_BINARY), 0755);
}

void SchedulerDir::WriteRecorder(const std::string& name, const std::string& record, const Recording& how) const {
#ifdef SCHED_WINE_RUN
  std::string config = "record " + TargetPath(record) + "\n";
  if (!how.started.empty()) config += "touch " + how.started + "\n";
  if (!how.waitFor.empty()) config += "wait " + how.waitFor + "\n";
  if (how.pause > 0) config += "sleep " + std::to_string(how.pause) + "\n";
  if (!how.semaphore.empty()) config += "sem " + how.semaphore + "\n";
  if (!how.then.empty()) config += "after " + how.then + "\n";
  WriteFile(dir_ / (ProgramName(name) + ".cfg"), config);
  WriteFile(dir_ / ProgramName(name), ReadFile(SCHED_WINDOWS_RECORDER), 0755);
#else
  std::string s = "#!/bin/sh\n";
  if (!how.started.empty()) s += "touch '" + how.started + "'\n";
  if (!how.waitFor.empty())
    s += "i=0; while [ ! -e '" + how.waitFor + "' ] && [ $i -lt 400 ]; do sleep 0.025; i=$((i+1)); done\n";
  if (how.pause > 0) s += "sleep " + std::to_string(how.pause / 1000.0) + "\n";
  s += "part='" + record + ".part'\nprintf '%s\\n' \"$0\" \"$@\" >\"$part\"\npwd -P >>\"$part\"\n";
  if (!how.semaphore.empty()) s += "[ -e '" + how.semaphore + "' ] && echo semaphore >>\"$part\"\n";
  s += "mv \"$part\" '" + record + "'\n";
  if (!how.then.empty()) s += "touch '" + how.then + "'\n";
  WriteFile(dir_ / name, s, 0755);
#endif
}

std::string SchedulerDir::Home() const {
  char buf[PATH_MAX];
  return TargetPath(realpath(dir_.path().c_str(), buf) ? buf : dir_.path());
}

void SchedulerDir::Write(const std::string& name, const std::string& bytes, unsigned mode) const {
  WriteFile(dir_ / name, bytes, mode);
}

std::string SchedulerDir::Read(const std::string& name) const { return ReadFile(dir_ / name); }

bool SchedulerDir::Exists(const std::string& name) const { return FileExists(dir_ / name); }

void SchedulerDir::SetMode(const std::string& name, unsigned mode) const {
  if (chmod((dir_ / name).c_str(), static_cast<mode_t>(mode)) != 0) {
    perror(("chmod " + (dir_ / name)).c_str());
    abort();
  }
}

unsigned SchedulerDir::Mode(const std::string& name) const {
  struct stat st;
  if (lstat((dir_ / name).c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

void SchedulerDir::MakeDirectory(const std::string& name, unsigned mode) const {
  if (mkdir((dir_ / name).c_str(), static_cast<mode_t>(mode)) != 0) {
    perror(("mkdir " + (dir_ / name)).c_str());
    abort();
  }
}

RunResult SchedulerDir::Run(const RunOptions& o) const {
  RunResult r = RunProgram(o, executable());
  // Under wine every process of a run loads the clock faker, and wine's
  // own leave its shared memory behind when they end by _exit: a later
  // process given such an id is stopped by libfaketime before it starts
  // (the scheduler never prints that name). Cleared, and started again.
  for (int attempt = 0; kWindowsTarget && attempt < 3 && r.err.find("libfaketime") != std::string::npos; ++attempt) {
    SweepFakeTimeLeftovers();
    r = RunProgram(o, executable());
  }
  return r;
}

RunResult SchedulerDir::RunProgram(const RunOptions& o, std::string exe) const {
  std::string lib = FakeTimeLibrary();
  EXPECT_FALSE(lib.empty()) << "libfaketime.so.1 not found: apt-get install faketime";

  std::map<std::string, std::string> env = FrozenClockEnvironment(o.clock);
  for (const auto& [k, v] : o.env) env[k] = v;
  for (const auto& k : o.unset) env.erase(k);
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStrings = o.launcher;
#ifdef SCHED_WINE_RUN
  // Wine sets these from its own settings whatever the Unix environment
  // says: a small Windows launcher sets (NAME=VALUE) or removes (-NAME)
  // them, starts the program and passes its exit code back.
  std::vector<std::string> windowsOnly;
  for (const char* name : {"PATH", "COMSPEC", "TEMP", "TMP", "HOME"}) {
    if (o.env.count(name)) windowsOnly.push_back(std::string(name) + "=" + o.env.at(name));
    for (const std::string& u : o.unset)
      if (u == name) windowsOnly.push_back(std::string("-") + name);
  }
  argStrings.insert(argStrings.begin(), SCHED_WINE_RUN);
  if (!windowsOnly.empty()) {
    argStrings.push_back(SCHED_WINDOWS_LAUNCHER);
    argStrings.insert(argStrings.end(), windowsOnly.begin(), windowsOnly.end());
    argStrings.push_back("--");
    if (exe[0] == '/') exe = TargetPath(exe);
  }
#endif
  argStrings.push_back(exe);
  argStrings.insert(argStrings.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  std::string outPath = elsewhere_ / ".stdout", errPath = elsewhere_ / ".stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string cwd = o.cwd.empty() ? elsewhere_.path() : o.cwd;
  // posix_spawn_file_actions_addchdir_np is glibc 2.29+.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  // The child inherits the limit and the ignored SIGXFSZ; both are ours again
  // right after the spawn, before this process writes anything.
  struct rlimit savedLimit;
  struct sigaction savedXfsz;
  if (o.fileSizeLimit >= 0) {
    getrlimit(RLIMIT_FSIZE, &savedLimit);
    struct rlimit limit = savedLimit;
    limit.rlim_cur = static_cast<rlim_t>(o.fileSizeLimit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) limit.rlim_cur = limit.rlim_max;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &savedXfsz);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  RunResult r;
  pid_t pid;
  const char* program = argStrings[0].c_str();
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (o.ownProcessGroup) {
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  int e = posix_spawn(&pid, program, &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (o.fileSizeLimit >= 0) {
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    sigaction(SIGXFSZ, &savedXfsz, nullptr);
  }
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) {
    ADD_FAILURE() << "posix_spawn: " << strerror(e);
    return r;
  }
  std::thread beside;
  if (o.whileRunning) beside = std::thread(o.whileRunning, pid);
  int status = 0;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      if (beside.joinable()) beside.join();
      waitpid(pid, &status, 0);
      break;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > o.timeoutSeconds) {
      kill(pid, SIGKILL);
      if (beside.joinable()) beside.join();
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "scheduler did not end within " << o.timeoutSeconds << " s";
      break;
    }
    usleep(2000);
  }
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  // libfaketime leaves its shared memory behind for a process that was
  // killed or exec'd into another (a launcher), and refuses to start a later
  // process given the same id while it is there: the id is ours to clear.
  unlink(("/dev/shm/faketime_shm_" + std::to_string(pid)).c_str());
  unlink(("/dev/shm/sem.faketime_sem_" + std::to_string(pid)).c_str());
  return r;
}

RunResult SchedulerDir::RunScript(const RunOptions& o, const std::string& script) const {
  RunOptions c = o;
  c.args.insert(c.args.begin(), {"/c", TargetPath(script)});
  return RunProgram(c, "C:\\windows\\system32\\cmd.exe");
}

RunResult SchedulerDir::RunCheck(const RunOptions& o) const {
#ifdef SCHED_CHECK_BINARY
  const char* binary = SCHED_CHECK_BINARY;
#else
  std::string beside = std::string(SCHED_BINARY).substr(0, std::string(SCHED_BINARY).rfind('/') + 1) + "sched-check";
  const char* binary = beside.c_str();
#endif
  if (!FileExists(checker())) WriteFile(checker(), ReadFile(binary), 0755);
  if (kWindowsTarget) return RunProgram(o, checker());
  // The launcher slot starts the checker in the scheduler's place: the
  // shell drops the scheduler's path that follows it and runs the checker.
  // The clock faker is preloaded into the checker alone: a process that
  // loaded it and then executes another program leaves its shared memory
  // behind, which a later process given the same id trips over.
  RunOptions c = o;
  c.unset.push_back("LD_PRELOAD");
  c.env["SCHED_CHECK_PRELOAD"] = FakeTimeLibrary();
  // A launcher given (setpriv) starts that shell.
  c.launcher.insert(c.launcher.end(),
                    {"/bin/sh", "-c",
                     "shift; p=$SCHED_CHECK_PRELOAD; unset SCHED_CHECK_PRELOAD; LD_PRELOAD=$p exec \"$0\" \"$@\"",
                     checker()});
  // Such memory left by another process of the same id makes libfaketime
  // stop the checker before it starts: start it again.
  RunResult r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    r = Run(c);
    if (r.err.find("libfaketime: In ft_shm_create()") == std::string::npos) break;
  }
  return r;
}
