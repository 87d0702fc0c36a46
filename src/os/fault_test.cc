// What the fault loops rest on besides the planned faults: a start the
// system itself fails is counted, so a run it disturbed can be told from
// one that shows the code; a planned failure is not.
#include "os/fault.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "os/process.h"
#include "os/test_hooks.h"
#include "support/temp_dir.h"

namespace {

TEST(StartsFailed, CountsWhatTheSystemFailedNotWhatWasPlanned) {
  TempDir dir;
  // Found where it is named, but nothing the system can run.
#ifdef _WIN32
  const std::string broken = dir / "broken.exe";
#else
  const std::string broken = dir / "broken";
#endif
  WriteFile(broken, "no program\n", 0755);
  char* words[] = {const_cast<char*>("broken"), nullptr};
  os::ClearFaults();
  os::FailCall(os::Op::Spawn, 1, EAGAIN);
  EXPECT_EQ(os::StartProgram(os::StartMode::Wait, broken.c_str(), words, false), -1);
  EXPECT_EQ(os::StartsFailed(), 0);
  EXPECT_EQ(os::StartProgram(os::StartMode::Wait, broken.c_str(), words, false), -1);
  EXPECT_EQ(os::StartsFailed(), 1);
  os::ClearFaults();
  EXPECT_EQ(os::StartsFailed(), 0);
}

}  // namespace
