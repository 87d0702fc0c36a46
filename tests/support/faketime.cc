#include "support/faketime.h"

#include <fcntl.h>
#include <glob.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

std::string FakeTimeLibrary() {
  static const std::string found = [] {
    // Under the architecture's library directory on Debian; not hard-coded.
    const char* patterns[] = {"/usr/lib/*/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1",
                              "/usr/local/lib/faketime/libfaketime.so.1"};
    for (const char* p : patterns) {
      glob_t g;
      if (glob(p, 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
        std::string path = g.gl_pathv[0];
        globfree(&g);
        return path;
      }
      globfree(&g);
    }
    return std::string();
  }();
  return found;
}

namespace {

// libfaketime keeps some state in a shared memory pair that the first
// process of a tree makes and names in FAKETIME_SHARED for its children, and
// removes when it ends. A detached program that a scheduler's watcher starts
// only after that scheduler has ended then finds no pair and dies before
// its first line; and a process that is killed leaves its pair behind, to
// clash with a later process given the same id. So one anchor process, under
// libfaketime and alive as long as this test program (it reads its standard
// input, a pipe only this program holds open), makes the pair, and every
// process under test shares it. "" when the anchor cannot be had.
int g_anchor = 0;

std::string SharedClockState() {
  static const std::string shared = []() -> std::string {
    if (FakeTimeLibrary().empty()) return "";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    std::string preload = "LD_PRELOAD=" + FakeTimeLibrary();
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("read x"), nullptr};
    char* envp[] = {preload.data(), const_cast<char*>("FAKETIME=2000-01-01 00:00:00"),
                    const_cast<char*>("FAKETIME_DONT_FAKE_MONOTONIC=1"), nullptr};
    pid_t pid;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (spawned != 0) {
      close(fds[1]);
      return "";
    }
    g_anchor = pid;
    // fds[1] stays open, never inherited, until this program ends.
    std::string sem = "/faketime_sem_" + std::to_string(pid), shm = "/faketime_shm_" + std::to_string(pid);
    struct stat st;
    for (int i = 0; i < 500; ++i) {
      if (stat(("/dev/shm" + shm).c_str(), &st) == 0 && stat(("/dev/shm/sem." + sem.substr(1)).c_str(), &st) == 0)
        return sem + " " + shm;
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return "";
  }();
  return shared;
}

}  // namespace

int FakeTimeAnchor() { return g_anchor; }

std::map<std::string, std::string> FrozenClockEnvironment(const std::string& clock, bool shareState) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const char* name : {"COMSPEC", "TASK"}) env.erase(name);
  env["TZ"] = "UTC";
  env["LD_PRELOAD"] = FakeTimeLibrary();
  env["FAKETIME"] = clock;
  env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
  env["FAKETIME_NO_CACHE"] = "1";
  env.erase("FAKETIME_SHARED");
  std::string shared = shareState ? SharedClockState() : "";
  if (!shared.empty()) env["FAKETIME_SHARED"] = shared;
  env["ASAN_OPTIONS"] = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
                                                  : "verify_asan_link_order=0";
  return env;
}
