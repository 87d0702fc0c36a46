// Completion watchers: a thread per detached action that has a semaphore.
// It starts the action, waits for that child, deletes the semaphore file and
// ends. It shares nothing with the main thread and reports nothing.
#pragma once

#include <string>

struct WatcherJob {
  char* command;    // the prepared command text, heap copy
  char* semaphore;  // the expanded semaphore name, heap copy
};

// Words that fit a watcher's argument list (the program form, and the
// interpreter form that needs two slots for the interpreter and "-c").
constexpr int kMostProgramWatcherWords = 63;
constexpr int kMostShellWatcherWords = 61;

// What a shell watcher gives the interpreter after "-c": the command's
// words joined by single blanks, so runs of blanks reach it as one. False,
// with *text empty, when they are more than kMostShellWatcherWords.
bool ShellWatcherText(const char* command, std::string* text);

// Thread entry points; each owns and frees its job.
void* ProgramWatcher(void* job);
void* ShellWatcher(void* job);

// The run's last wait for one child. A child that a watcher is waiting for
// is left to that watcher, and the wait ends only once the watcher has
// deleted its semaphore: otherwise the process could end in between and
// leave the semaphore behind for good. The child's id, or -1 when there is
// none.
int WaitForOneChild();

// Allocates a job and starts the watcher: true once it runs. On false
// nothing is left allocated.
bool StartWatcher(void* (*watcher)(void*), const char* command, const char* semaphore);
