/*
 * Keeps a child `sleep`, found through PATH, as the live process; its id is all the destructor
 * needs to end it.
 */
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "support/live_process.h"
#include "support/temp_dir.h"

extern char** environ;

LiveProcess::LiveProcess() {
  char sleepName[] = "sleep", seconds[] = "30";
  char* argv[] = {sleepName, seconds, nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) {
    perror("posix_spawnp sleep");
    abort();
  }
  pid_ = static_cast<unsigned>(pid);
}

LiveProcess::~LiveProcess() {
  kill(static_cast<pid_t>(pid_), SIGKILL);
  // Collects the killed child, which would otherwise stay a zombie and keep its id in use.
  waitpid(static_cast<pid_t>(pid_), nullptr, 0);
}

