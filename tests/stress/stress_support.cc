/*
 * Gives the stress tests a fixed clock, schedule line parsing, process control and whole-file I/O.
 * A test starts a run with a frozen time and an output path, then reaps it by waiting or killing;
 * both turn the wait status into one exit number. Reaping a killed run also removes the
 * libfaketime objects named after its id, so a later process with that id does not trip over them.
 * Schedule times are minutes counted from the start of 1980 in years of 365 days.
 */
#include "stress/stress_support.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace stress {
namespace {

// Days before each month, indexed from 1. There is no leap day, so 29 February and 1 March both
// give day 59.
constexpr int kMonthTable[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

[[noreturn]] void Die(const std::string& what) {
  perror(what.c_str());
  abort();
}

// Half a minute past 09:12, so whole-minute steps from here stay clear of minute boundaries.
time_t BaseTime() {
  struct tm t = {};
  t.tm_year = 80;
  t.tm_mon = 4;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 12;
  t.tm_sec = 30;
  return timegm(&t);
}

// Reads an unsigned number ending at `end`; false when there is none.
bool Number(const char*& p, char end, unsigned* out) {
  if (*p < '0' || *p > '9') return false;
  unsigned v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<unsigned>(*p++ - '0');
  if (*p != end) return false;
  ++p;
  *out = v;
  return true;
}

}  // namespace

// Goes by the real calendar, yet matches BaseMinutes() + minutesAfterBase until a 29 February is
// crossed, first in 1984.
std::string ClockAt(int minutesAfterBase) {
  time_t t = BaseTime() + static_cast<time_t>(minutesAfterBase) * 60;
  struct tm tm;
  gmtime_r(&t, &tm);
  char out[32];
  strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
  return out;
}

int64_t StartMinutes(unsigned day, unsigned month, unsigned year, unsigned hour, unsigned minute) {
  if (month < 1 || month > 12) return -1;
  // 3 May 1980 gives 0 + 120 + 3 - 1 = 122 days; with 09:12 that makes 122 * 1440 + 552 = 176232.
  int64_t days = (static_cast<int64_t>(year) - 1980) * 365 + kMonthTable[month] + day - 1;
  return days * 1440 + hour * 60 + minute;
}

int64_t BaseMinutes() { return StartMinutes(3, 5, 1980, 9, 12); }

std::string FormatStart(int64_t minutes) {
  int64_t n = minutes / 1440, inDay = minutes % 1440;
  unsigned year = static_cast<unsigned>(n / 365 + 1980);
  int r = static_cast<int>(n % 365);
  // December is what remains when no later month's first day exceeds `r`. Day 122 is not below 120
  // but is below 151, so it is 3 May.
  unsigned month = 12;
  for (unsigned m = 1; m < 12; ++m)
    if (r < kMonthTable[m + 1]) {
      month = m;
      break;
    }
  char out[32];
  snprintf(out, sizeof out, "%u.%02u.%u\t%02u:%02u", static_cast<unsigned>(r - kMonthTable[month] + 1), month, year,
           static_cast<unsigned>(inDay / 60), static_cast<unsigned>(inDay % 60));
  return out;
}

// A remark such as "; block 1" fails because a digit must follow the semicolon directly.
// `commented` is set even when the result is false.
bool SplitEntry(const std::string& line, EntryLine* out) {
  const char* p = line.c_str();
  out->commented = *p == ';';
  if (out->commented) ++p;
  unsigned day, month, year, hour, minute;
  if (!Number(p, '.', &day) || !Number(p, '.', &month) || !Number(p, '\t', &year) || !Number(p, ':', &hour) ||
      !Number(p, '\t', &minute))
    return false;
  if (hour > 23 || minute > 59) return false;
  out->start = StartMinutes(day, month, year, hour, minute);
  if (out->start < 0) return false;
  out->rest = p;
  return true;
}

pid_t StartScheduler(const std::string& exe, const std::string& clock, const std::string& cwd,
                     const std::map<std::string, std::string>& extra, const std::string& outPath,
                     bool shareClockState) {
  std::map<std::string, std::string> env = FrozenClockEnvironment(clock, shareClockState);
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once `envStrings` is complete, since its growth could move the
  // strings.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = outPath.empty() ? "/dev/null" : outPath;
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Actions run in order, so a relative output path is resolved before the change of directory,
  // but a relative `exe` after it.
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  pid_t pid;
  int e = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) {
    fprintf(stderr, "posix_spawn %s: %s\n", exe.c_str(), strerror(e));
    return -1;
  }
  return pid;
}

namespace {
// A death by SIGKILL gives 128 + 9 = 137; never negative, so -1 stays free for WaitFor's failures.
int Code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
}  // namespace

int WaitFor(pid_t pid, int timeoutMs) {
  int64_t until = MonotonicMs() + timeoutMs;
  for (;;) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      if (WIFSIGNALED(status)) ForgetFakeTime(pid);
      return Code(status);
    }
    if (w < 0 && errno != EINTR) return -1;
    if (MonotonicMs() >= until) {
      // With a timeout of 0 this is a single poll that leaves a running process alone; otherwise
      // the overdue process is killed.
      if (timeoutMs > 0) KillAndCollect(pid);
      return -1;
    }
    SleepMs(1);
  }
}

int KillAndCollect(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ForgetFakeTime(pid);
  return Code(status);
}

void ForgetFakeTime(pid_t pid) {
  unlink(("/dev/shm/faketime_shm_" + std::to_string(pid)).c_str());
  unlink(("/dev/shm/sem.faketime_sem_" + std::to_string(pid)).c_str());
}

bool FakeTimeClashed(pid_t pid, int code, const std::string& output) {
  if (code != 1 || output.find("libfaketime: In ft_shm_create(), shm_open failed") == std::string::npos) return false;
  // Removing the leftover objects lets a later process with this id start.
  ForgetFakeTime(pid);
  return true;
}

bool ReadWhole(const std::string& path, std::string* out, int* error) {
  out->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  char buf[65536];
  for (;;) {
    // Reads to end of file instead of asking for the size, which /proc files report as 0.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  close(fd);
  *error = 0;
  return true;
}

std::string ReadOrEmpty(const std::string& path) {
  std::string out;
  int e;
  ReadWhole(path, &out, &e);
  return out;
}

void WriteWhole(const std::string& path, const std::string& bytes, unsigned mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) Die("open " + path);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) Die("write " + path);
  // The mode given to open is cut by the umask and ignored for an existing file.
  if (fchmod(fd, mode) != 0) Die("chmod " + path);
  if (fsync(fd) != 0) Die("fsync " + path);
  if (close(fd) != 0) Die("close " + path);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

int64_t MonotonicMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  // nanosleep stores the time left in `t`, so an interrupted sleep resumes instead of starting
  // over.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

long EnvNumber(const char* name, long fallback) {
  const char* v = getenv(name);
  if (!v || !*v) return fallback;
  char* end;
  long n = strtol(v, &end, 10);
  // Trailing characters reject the whole value: "10x" gives the fallback, not 10.
  return *end == '\0' ? n : fallback;
}

}  // namespace stress
