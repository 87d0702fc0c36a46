// Held programs on Windows: made suspended, they run only once started; a
// watched one's watcher (this program again) removes the file when the
// program has ended, and only while the file is still the record.
#include <gtest/gtest.h>

#include <string>

#include "os/clock.h"
#include "os/environment.h"
#include "os/process.h"
#include "support/in_temp_dir.h"

namespace {

class HeldProgramTest : public InTempDir {
 protected:
  // cmd /c type nul >NAME: leaves NAME once it runs.
  void Hold(const std::string& name, bool watched) {
    text_ = "type nul >" + name;
    words_[0] = const_cast<char*>("cmd");
    words_[1] = const_cast<char*>("/c");
    words_[2] = text_.data();
    words_[3] = nullptr;
    ASSERT_EQ(os::HoldProgram("cmd", words_, true, watched, "w.sem", &held_), 0);
    ASSERT_GT(held_.pid, 0);
  }
  static bool Await(const std::string& name, bool there) {
    for (int i = 0; i < 1000; ++i) {
      if (FileExists(name) == there) return true;
      os::SleepMilliseconds(10);
    }
    return false;
  }

  std::string text_;
  char* words_[4];
  os::HeldProgram held_;
};

TEST_F(HeldProgramTest, RunsOnlyOnceStartedAndNeverWhenGivenUp) {
  Hold("ran", false);
  os::SleepMilliseconds(200);
  EXPECT_FALSE(FileExists("ran"));
  EXPECT_TRUE(os::ProcessExists(static_cast<unsigned>(held_.pid)));
  ASSERT_EQ(os::StartHeld(held_, "", 0), 0);
  os::WaitHeld(held_);
  EXPECT_TRUE(FileExists("ran"));
  os::EndHeld(held_);

  Hold("never", false);
  os::EndHeld(held_);
  os::SleepMilliseconds(200);
  EXPECT_FALSE(FileExists("never"));
}

TEST_F(HeldProgramTest, WatcherRemovesTheFileOnlyIfItIsStillTheRecord) {
  const std::string record = "sched semaphore\nours\nend\n";
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "taken afresh meanwhile" : "still ours");
    unlink("ran");
    Hold("ran", true);
    WriteFile("w.sem", record);
    ASSERT_EQ(os::StartHeld(held_, record.data(), record.size()), 0);
    if (replaced) WriteFile("w.sem", "sched semaphore\ntheirs\nend\n");
    os::EndHeld(held_);  // left to its watcher
    ASSERT_TRUE(Await("ran", true));
    if (replaced) {
      os::SleepMilliseconds(500);
      EXPECT_TRUE(FileExists("w.sem"));
    } else {
      EXPECT_TRUE(Await("w.sem", false));
    }
    while (os::WaitAnyChild() > 0) {
    }
  }
}

}  // namespace
