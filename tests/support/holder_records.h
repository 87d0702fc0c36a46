// Holders' records as a scheduler writes them, for tests that lay out
// locks and semaphores held by this machine's processes or by others.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "os/environment.h"
#include "support/temp_dir.h"

inline std::string ThisHost() {
  char host[256] = "?";
  os::HostName(host, sizeof host);
  return host;
}

inline std::string ThisBoot() {
  char boot[64] = "";
  os::BootId(boot, sizeof boot);
  return boot;
}

// No process has this id: ids stay below the system's bound (Windows gives
// them in multiples of four).
inline unsigned NoSuchProcess() {
#ifdef _WIN32
  return 0xFFFFFFF1u;
#endif
  std::string max = ReadFile("/proc/sys/kernel/pid_max");
  unsigned pid = static_cast<unsigned>(strtoul(max.c_str(), nullptr, 10));
  return pid > 0 ? pid : 4194304;
}

// `first` is the kind's line ("sched lock\n", "sched semaphore\n", ...);
// without `end` the record is cut off before its end marker, as a reader
// may see one being written.
inline std::string HolderRecord(const char* first, const std::string& host, const std::string& boot, unsigned pid,
                                unsigned long long start, bool end = true) {
  char text[512];
  snprintf(text, sizeof text, "%shost %s\nboot %s\npid %u\nstart %llu\n%s", first, host.c_str(), boot.c_str(), pid,
           start, end ? "end\n" : "");
  return text;
}
