// Lock test: many processes take and release the commit lock (events.lck)
// in a tight loop while one of them is killed with SIGKILL every few
// milliseconds and a new one started, so dead holders' locks are broken all
// the time, often by several live processes at once. At no moment may two
// live processes hold the lock: each marks its turn in a file of its own,
// created exclusively, and must find no live marker there; and the lock must
// still be its own when it lets go.
//
// lock_test [--workers N] [--seconds N] [--seed N]
// (STRESS_LOCK_WORKERS, STRESS_LOCK_SECONDS, STRESS_SEED raise the defaults by hand.)

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "commit/schedule_lock.h"
#include "stress/stress_support.h"
#include "support/temp_dir.h"

using namespace stress;

namespace {

constexpr char kMarker[] = "inside";

// A process's start time, so that a marker left by a dead process is not
// taken for a later one that got the same id. 0 for a process that is gone
// or a zombie (killed, not yet collected: it holds nothing).
unsigned long long StartOf(pid_t pid) {
  std::string stat = ReadOrEmpty("/proc/" + std::to_string(pid) + "/stat");
  size_t p = stat.rfind(')');
  if (p == std::string::npos || p + 2 >= stat.size() || stat[p + 2] == 'Z') return 0;
  int field = 2;
  for (++p; p < stat.size() && field < 22; ++p)
    if (stat[p] == ' ') ++field;
  return strtoull(stat.c_str() + p, nullptr, 10);
}

// Marks this process's turn; false when a live process is marked as in its turn.
bool Enter(std::string* why) {
  std::string me = std::to_string(getpid()) + " " + std::to_string(StartOf(getpid()));
  for (;;) {
    int fd = open(kMarker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      bool ok = write(fd, me.data(), me.size()) == static_cast<ssize_t>(me.size());
      close(fd);
      if (!ok) *why = "cannot write the marker";
      return ok;
    }
    std::string other = ReadOrEmpty(kMarker);
    unsigned long long start = 0;
    int pid = 0;
    if (sscanf(other.c_str(), "%d %llu", &pid, &start) == 2 && pid != getpid() && start != 0 &&
        StartOf(pid) == start) {
      *why = "process " + std::to_string(pid) + " holds the lock too";
      return false;
    }
    unlink(kMarker);  // a dead holder's, or one cut by its death
  }
}

// 0 while all is well; the reason on standard error and a nonzero exit else.
int Worker(std::atomic<long>* turns) {
  ReportContext report;
  for (std::mt19937 random(static_cast<unsigned>(getpid()));;) {
    LockToken token;
    LockResult taken = TakeScheduleLock(token, report);
    if (taken != LockResult::Taken) {
      fprintf(stderr, "process %d cannot take the lock (%d)\n", getpid(), static_cast<int>(taken));
      return 4;
    }
    std::string why;
    if (!Enter(&why)) {
      fprintf(stderr, "process %d in its turn: %s\n", getpid(), why.c_str());
      return 3;
    }
    if (random() % 2) usleep(static_cast<useconds_t>(random() % 50));
    unlink(kMarker);
    if (!StillHeld(token)) {
      fprintf(stderr, "process %d lost the lock while it held it\n", getpid());
      return 5;
    }
    ReleaseScheduleLock(token);
    turns->fetch_add(1, std::memory_order_relaxed);
    if (random() % 2) usleep(static_cast<useconds_t>(random() % 100));
  }
}

struct Running {
  pid_t pid;
  std::string err;
};

Running Start(const std::string& dir, int number, std::atomic<long>* turns) {
  std::string err = dir + "/../worker" + std::to_string(number) + ".err";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open("/dev/null", O_WRONLY);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(9);
    dup2(out, 1);  // reports of broken locks
    dup2(e, 2);
    _exit(Worker(turns));
  }
  return {pid, err};
}

}  // namespace

int main(int argc, char** argv) {
  long workers = EnvNumber("STRESS_LOCK_WORKERS", 24);
  long seconds = EnvNumber("STRESS_LOCK_SECONDS", 10);
  long seed = EnvNumber("STRESS_SEED", 1);
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    long v = atol(argv[i + 1]);
    if (a == "--workers") workers = v;
    else if (a == "--seconds") seconds = v;
    else if (a == "--seed") seed = v;
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0 || workers < 2 || seconds < 1) {
    fprintf(stderr, "lock_test [--workers N (2 or more)] [--seconds N] [--seed N]\n");
    return 2;
  }
  TempDir base;
  std::string dir = base / "home";
  if (mkdir(dir.c_str(), 0755) != 0) return 2;
  auto* turns = static_cast<std::atomic<long>*>(
      mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (turns == MAP_FAILED) return 2;
  new (turns) std::atomic<long>(0);

  std::vector<Running> live;
  int started = 0;
  for (long i = 0; i < workers; ++i) live.push_back(Start(dir, started++, turns));
  std::mt19937 random(static_cast<unsigned>(seed));
  long kills = 0;
  int result = 0;
  std::string failure;
  for (int64_t until = MonotonicMs() + seconds * 1000; MonotonicMs() < until && result == 0;) {
    SleepMs(1 + static_cast<int>(random() % 4));
    for (const Running& r : live) {
      int status;
      if (waitpid(r.pid, &status, WNOHANG) == r.pid) {
        failure = ReadOrEmpty(r.err);
        result = 1;
        break;
      }
    }
    if (result != 0) break;
    size_t victim = random() % live.size();
    kill(live[victim].pid, SIGKILL);
    waitpid(live[victim].pid, nullptr, 0);
    unlink(live[victim].err.c_str());
    ++kills;
    live[victim] = Start(dir, started++, turns);
  }
  for (const Running& r : live) {
    kill(r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
  }
  if (result != 0) {
    fprintf(stderr, "FAIL after %ld kills and %ld turns: %s", kills, turns->load(), failure.c_str());
    return 1;
  }
  printf("lock test: %ld workers, %ld s: %ld turns, %ld workers killed (%d processes), never two at once\n",
         workers, seconds, turns->load(), kills, started);
  return 0;
}
