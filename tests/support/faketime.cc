#include "support/faketime.h"

#include <glob.h>
#include <string.h>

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

std::map<std::string, std::string> FrozenClockEnvironment(const std::string& clock) {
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
  env["ASAN_OPTIONS"] = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
                                                  : "verify_asan_link_order=0";
  return env;
}
