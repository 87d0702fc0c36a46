// Where a path's directory part ends, and how names match patterns, by the
// rules of the system the tests run on.
#include "os/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks both functions on one table, since DirectoryName depends on the length. The separators of
// "/opt/sched/sched" are at 0, 4 and 10, so the length is 11 and the name loses the last one.
TEST(DirectoryPart, LengthAndName) {
  struct Case {
    const char* path;
    size_t length;
    const char* name;
  };
  const Case cases[] = {
      {"run.sem", 0, "."},
      {"/sched", 1, "/"},
      {"/opt/sched/sched", 11, "/opt/sched"},
      {"sub/job.sem", 4, "sub"},
      {"sub/", 4, "sub"},
#ifdef _WIN32
      {"C:\\SCHED.EXE", 3, "C:\\"},
      {"D:\\tools\\sched\\sched.exe", 15, "D:\\tools\\sched"},
      {"C:\\SEM\\backup.sem", 7, "C:\\SEM"},
      {"D:run.sem", 2, "D:"},
      {"\\\\server\\share\\events.shd", 15, "\\\\server\\share"},
      {"C:/mixed\\both/x", 14, "C:/mixed\\both"},
      {"\\x", 1, "\\"},
#else
      {"C:\\SEM\\backup.sem", 0, "."},  // a backslash is an ordinary byte
      {"D:run.sem", 0, "."},
#endif
  };
  for (const Case& c : cases) {
    // Names the path in a failure message, as a failed EXPECT_EQ lets the loop go on.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(os::DirectoryPartLength(c.path), c.length);
    EXPECT_EQ(os::DirectoryName(c.path), c.name);
  }
}

TEST(MatchesPattern, RunsOneCharacterAndCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // "a*b*c" needs a retry: its second '*' must pass over "Yb" to reach the final c. "*.*" wants a
  // real dot, so "nodot" fails, and "[a]*" shows that brackets stand for themselves.
  const Case cases[] = {
      {"*.sem", "job.sem", true},   {"*.sem", "long.semx", false}, {"j?b.*", "job.sem", true},
      {"*", "x", true},             {"[a]*", "[a]b", true},        {"a*b*c", "aXbYbc", true},
      {"a*b", "ab.x", false},       {"*.*", "nodot", false},
#ifdef _WIN32
      {"*.SEM", "job.sem", true},   {"JOB.sem", "job.SEM", true},
#else
      {"*.SEM", "job.sem", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
    EXPECT_EQ(os::MatchesPattern(c.pattern, c.name), c.matches);
  }
}

// The false cases guard the edges: "com0" is outside 1 to 9, "com10" has five bytes without being
// a superscript form, and "con\\x.sem" has the device name only as a folder.
TEST(IsDeviceName, WindowsDevicesInAnyFolderCaseAndExtension) {
  struct Case {
    const char* path;
    bool device;  // on Windows; never on POSIX
  } cases[] = {
      {"con", true},          {"CON", true},          {"aux.sem", true},        {"Nul.tar.gz", true},
      {"prn:", true},         {"com1", true},         {"COM9.log", true},       {"lpt1", true},
      {"C:\\x\\LPT3.txt", true}, {"sub/com4", true},     {"D:nul", true},          {"con .txt", true},
      {"com\xC2\xB9.sem", true}, {"lpt\xC2\xB3", true},   {"com0", false},          {"com10", false},
      {"lpt", false},         {"conx", false},        {"console.sem", false},   {"auxiliary", false},
      {"con\\x.sem", false},  {"x.con", false},       {"com\xC2\xB4", false},   {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
#ifdef _WIN32
    EXPECT_EQ(os::IsDeviceName(c.path), c.device);
#else
    // The same table must give false throughout here, including the rows marked true.
    EXPECT_FALSE(os::IsDeviceName(c.path));
#endif
  }
}

}  // namespace
