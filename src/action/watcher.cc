#include "action/watcher.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "os/files.h"
#include "os/process.h"

namespace {

constexpr int kSlots = 64;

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
}

}  // namespace

void* ProgramWatcher(void* arg) {
  WatcherJob* job = static_cast<WatcherJob*>(arg);
  char* words[kSlots];
  int pid = -1;
  if (SplitInPlace(job->command, words, kMostProgramWatcherWords) > 0)
    pid = os::StartProgram(os::StartMode::Detached, words[0], words, true);
  Finish(job, pid);
  return nullptr;
}

void* ShellWatcher(void* arg) {
  WatcherJob* job = static_cast<WatcherJob*>(arg);
  char* words[kSlots];
  int count = SplitInPlace(job->command, words, kMostShellWatcherWords);
  // Joined again by single blanks: runs of blanks reach the shell as one.
  std::string joined;
  for (int i = 0; i < count; ++i) joined.append(i ? " " : "").append(words[i]);
  const char* shell = os::Interpreter();
  char* argv[] = {const_cast<char*>(shell), const_cast<char*>("-c"), joined.data(), nullptr};
  int pid = os::StartProgram(os::StartMode::Detached, shell, argv, true);
  Finish(job, pid);
  return nullptr;
}

bool StartWatcher(void* (*watcher)(void*), const char* command, const char* semaphore) {
  WatcherJob* job = static_cast<WatcherJob*>(malloc(sizeof(WatcherJob)));
  if (!job) return false;
  job->command = strdup(command);
  job->semaphore = strdup(semaphore);
  if (job->command && job->semaphore && os::StartThread(watcher, job) == 0) return true;
  free(job->command);
  free(job->semaphore);
  free(job);
  return false;
}
