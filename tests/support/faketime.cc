#include "support/faketime.h"

#include <glob.h>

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
