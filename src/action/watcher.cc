#include "action/watcher.h"

#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "os/files.h"
#include "os/process.h"

namespace {

constexpr int kSlots = 64;

// Which watchers are between starting and deleting their semaphore. Never
// destroyed: watchers may still touch it while the process ends.
struct Watching {
  std::mutex mutex;
  std::condition_variable changed;
  int starting = 0;    // threads started whose child id is not known yet
  std::set<int> pids;  // children a watcher waits for
};

Watching& TheWatching() {
  static Watching* w = new Watching;
  return *w;
}

// A watcher whose start failed has no child to wait for: it stays counted
// as starting until Finish() has deleted its semaphore, or the run's last
// wait could end, and the process with it, before that.
void Started(int pid) {
  if (pid <= 0) return;
  Watching& w = TheWatching();
  std::lock_guard<std::mutex> lock(w.mutex);
  --w.starting;
  w.pids.insert(pid);
  w.changed.notify_all();
}

// Splits in place: every blank becomes a terminator.
int SplitInPlace(char* text, char** words, int most) {
  int count = 0;
  char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '\t') *p++ = '\0';
    if (!*p) break;
    if (count == most) return -1;
    words[count++] = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  words[count] = nullptr;
  return count;
}

void Finish(WatcherJob* job, int pid) {
  os::WaitChild(pid);
  os::RemoveFile(job->semaphore);
  free(job->command);
  free(job->semaphore);
  free(job);
  Watching& w = TheWatching();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (pid > 0) w.pids.erase(pid);
  else --w.starting;
  w.changed.notify_all();
}

}  // namespace

bool ShellWatcherText(const char* command, std::string* text) {
  text->clear();
  int count = 0;
  for (const char* p = command; *p;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    size_t length = strcspn(p, " \t");
    if (++count > kMostShellWatcherWords) {
      text->clear();
      return false;
    }
    text->append(count > 1 ? " " : "").append(p, length);
    p += length;
  }
  return true;
}

void* ProgramWatcher(void* arg) {
  WatcherJob* job = static_cast<WatcherJob*>(arg);
  char* words[kSlots];
  int pid = -1;
  if (SplitInPlace(job->command, words, kMostProgramWatcherWords) > 0)
    pid = os::StartProgram(os::StartMode::Detached, words[0], words, true);
  Started(pid);
  Finish(job, pid);
  return nullptr;
}

void* ShellWatcher(void* arg) {
  WatcherJob* job = static_cast<WatcherJob*>(arg);
  std::string joined;
  ShellWatcherText(job->command, &joined);  // the dispatch starts none with more words
  const char* shell = os::Interpreter();
  char* argv[] = {const_cast<char*>(shell), const_cast<char*>(os::InterpreterSwitch()), joined.data(), nullptr};
  int pid = os::StartProgram(os::StartMode::Detached, shell, argv, true);
  Started(pid);
  Finish(job, pid);
  return nullptr;
}

bool StartWatcher(void* (*watcher)(void*), const char* command, const char* semaphore) {
  WatcherJob* job = static_cast<WatcherJob*>(malloc(sizeof(WatcherJob)));
  if (!job) return false;
  job->command = strdup(command);
  job->semaphore = strdup(semaphore);
  Watching& w = TheWatching();
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.starting;
  }
  if (job->command && job->semaphore && os::StartThread(watcher, job) == 0) return true;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    --w.starting;
  }
  free(job->command);
  free(job->semaphore);
  free(job);
  return false;
}

int WaitForOneChild() {
  Watching& w = TheWatching();
  {
    std::unique_lock<std::mutex> lock(w.mutex);
    w.changed.wait(lock, [&] { return w.starting == 0; });
  }
  int pid = os::WaitForEndedChild();
  std::unique_lock<std::mutex> lock(w.mutex);
  if (pid <= 0) {
    // No child left, but a watcher may have collected its own and not yet
    // deleted its semaphore.
    w.changed.wait(lock, [&] { return w.pids.empty(); });
    return -1;
  }
  if (w.pids.count(pid)) {
    w.changed.wait(lock, [&] { return w.pids.count(pid) == 0; });
    return pid;
  }
  lock.unlock();
  return os::WaitChild(pid);
}
