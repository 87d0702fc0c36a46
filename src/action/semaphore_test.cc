#include "action/semaphore.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "os/console.h"
#include "support/temp_dir.h"

namespace {

std::string Temporary(const char* semaphore, unsigned pid, char task, int attempt) {
  char out[128];
  FormatTemporaryName(semaphore, pid, task, attempt, out, sizeof out);
  return out;
}

TEST(FormatTemporaryName, Table) {
  struct Case {
    const char* semaphore;
    unsigned pid;
    char task;
    int attempt;
    const char* expected;
  };
  const Case cases[] = {
      {"sem/backup.sem", 0x1A, '0', 0, "sem/(zt001A).00"},
      {"sem/backup.sem", 0x1A, '0', 1, "sem/(zt001A).01"},
      {"sem/backup.sem", 0x1A, '3', 0, "sem/(zt001A).30"},
      {"sem/backup.sem", 0x1A, '3', 1, "sem/(zt001A).31"},
      {"backup.sem", 0x1A, '0', 0, "(zt001A).00"},
      // Only the last '/' ends the directory; a dot in a directory is no extension.
      {"/var/a.b/run.sem", 0xBEEF, 'x', 98, "/var/a.b/(ztBEEF).x98"},
      {"/run.sem", 0xBEEF, '0', 7, "/(ztBEEF).07"},
      // Identifiers above 0xFFFF keep all their digits: cut, two processes could clash.
      {"run.sem", 0x12345, '0', 0, "(zt12345).00"},
      {"run.sem", 0x3FFFFF, '0', 0, "(zt3FFFFF).00"},
#ifdef _WIN32
      // A backslash or, without one, a drive's ':' ends the directory there.
      {"C:\\SEM\\backup.sem", 0x1A, '0', 0, "C:\\SEM\\(zt001A).00"},
      {"C:\\SEM\\backup.sem", 0x1A, '3', 1, "C:\\SEM\\(zt001A).31"},
      {"D:run.sem", 0x1A, '0', 0, "D:(zt001A).00"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Temporary(c.semaphore, c.pid, c.task, c.attempt), c.expected) << c.semaphore << " attempt " << c.attempt;
  }
}

// Sets or unsets TASK for one scope.
class TaskVariable {
 public:
  explicit TaskVariable(const char* value) {
    const char* old = getenv("TASK");
    if (old) saved_ = std::make_unique<std::string>(old);
    if (value) setenv("TASK", value, 1);
    else unsetenv("TASK");
  }
  ~TaskVariable() {
    if (saved_) setenv("TASK", saved_->c_str(), 1);
    else unsetenv("TASK");
  }

 private:
  std::unique_ptr<std::string> saved_;
};

TEST(TaskCharacter, FirstCharacterOrZero) {
  struct Case {
    const char* value;  // nullptr: unset
    char expected;
  };
  const Case cases[] = {{nullptr, '0'}, {"", '0'}, {"3", '3'}, {"ab", 'a'}};
  for (const Case& c : cases) {
    TaskVariable task(c.value);
    EXPECT_EQ(TaskCharacter(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

class TakeSemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os::CaptureConsoleForTest(&out_, &err_);
    semaphore_ = dir_ / "job.sem";
    ASSERT_LT(semaphore_.size(), sizeof entry_.semaphore);
    strcpy(entry_.semaphore, semaphore_.c_str());
    report_.date = CalendarDate{3, 5, 1980, 0};
    report_.time = ClockTime{9, 12, 30, 0};
  }
  void TearDown() override { os::CaptureConsoleForTest(nullptr, nullptr); }

  // The name of attempt n of this process, in the semaphore's directory.
  std::string TemporaryOf(int attempt) const {
    return Temporary(semaphore_.c_str(), static_cast<unsigned>(getpid()), TaskCharacter(), attempt);
  }

  TaskVariable task_{nullptr};
  TempDir dir_;
  std::string semaphore_;
  ScheduleEntry entry_ = {};
  ReportContext report_;
  std::string out_, err_;
};

TEST_F(TakeSemaphoreTest, PassesOverTemporaryNamesInUse) {
  WriteFile(TemporaryOf(0), "other");
  WriteFile(TemporaryOf(1), "other");
  EXPECT_TRUE(TakeSemaphore(entry_.semaphore, report_));
  EXPECT_TRUE(FileExists(semaphore_));
  EXPECT_EQ(ReadFile(TemporaryOf(0)), "other");
  EXPECT_EQ(ReadFile(TemporaryOf(1)), "other");
  EXPECT_EQ(ListDirectory(dir_.path()).size(), 3u);  // the third attempt became the semaphore
  EXPECT_EQ(out_, "");
}

TEST_F(TakeSemaphoreTest, NinetyNineNamesInUseMeanNotTaken) {
  for (int a = 0; a < 99; ++a) WriteFile(TemporaryOf(a), "");
  EXPECT_FALSE(TakeSemaphore(entry_.semaphore, report_));
  EXPECT_FALSE(FileExists(semaphore_));
  EXPECT_EQ(ListDirectory(dir_.path()).size(), 99u);
  EXPECT_EQ(out_, "03.05.80 09:12:30  Can't create semaphore " + semaphore_ + "!\r\n");
}

TEST_F(TakeSemaphoreTest, ExistingSemaphoreIsLeftAndTemporaryRemoved) {
  WriteFile(semaphore_, "held");
  EXPECT_FALSE(TakeSemaphore(entry_.semaphore, report_));
  EXPECT_EQ(ReadFile(semaphore_), "held");
  EXPECT_EQ(ListDirectory(dir_.path()), std::set<std::string>{"job.sem"});
}

}  // namespace
