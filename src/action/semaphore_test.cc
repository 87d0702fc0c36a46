#include "action/semaphore.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include "os/clock.h"
#include "os/console.h"
#include "os/environment.h"
#include "os/fault.h"
#include "os/test_hooks.h"
#include "support/holder_records.h"
#include "support/live_process.h"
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
  ScheduleEntry entry_ = {};  // a '?' entry: nothing is held for it
  TakenSemaphore taken_;
  ReportContext report_;
  std::string out_, err_;
};

TEST_F(TakeSemaphoreTest, PassesOverTemporaryNamesInUse) {
  WriteFile(TemporaryOf(0), "other");
  WriteFile(TemporaryOf(1), "other");
  EXPECT_TRUE(TakeSemaphore(entry_, entry_.semaphore, report_, &taken_));
  EXPECT_TRUE(FileExists(semaphore_));
  EXPECT_EQ(ReadFile(TemporaryOf(0)), "other");
  EXPECT_EQ(ReadFile(TemporaryOf(1)), "other");
  EXPECT_EQ(ListDirectory(dir_.path()).size(), 3u);  // the third attempt became the semaphore
  EXPECT_EQ(out_, "");
}

TEST_F(TakeSemaphoreTest, NinetyNineNamesInUseMeanNotTaken) {
  for (int a = 0; a < 99; ++a) WriteFile(TemporaryOf(a), "");
  EXPECT_FALSE(TakeSemaphore(entry_, entry_.semaphore, report_, &taken_));
  EXPECT_FALSE(FileExists(semaphore_));
  EXPECT_EQ(ListDirectory(dir_.path()).size(), 99u);
  EXPECT_EQ(out_, "03.05.80 09:12:30  Can't create semaphore " + semaphore_ + "!\r\n");
}

// The record is in the file from the moment it has the semaphore's name,
// and names the process whose end releases it: the action's own, held
// until the action starts, or this one where nothing is to start.
TEST_F(TakeSemaphoreTest, RecordNamesTheProcessWhoseEndReleasesIt) {
  setenv("SCHED_TEST_LONG", std::string(300, 'x').c_str(), 1);
  struct Case {
    std::string action;
    ActionMode mode;
    RecordKind kind;
    bool held, watched;
  };
  const Case cases[] = {
      {"?7", ModeExitCode, RecordKind::Caller, false, false},
#ifdef _WIN32
      {"@cmd /c exit", ModeProgramWait, RecordKind::Semaphore, true, false},
      {"!exit", ModeShellWait, RecordKind::Semaphore, true, false},
      {"^cmd /c exit", ModeProgramDetached, RecordKind::Semaphore, true, true},
      {"&exit", ModeShellDetached, RecordKind::Semaphore, true, true},
#else
      {"@/bin/true", ModeProgramWait, RecordKind::Semaphore, true, false},
      {"!true", ModeShellWait, RecordKind::Semaphore, true, false},
      {"^/bin/true", ModeProgramDetached, RecordKind::Semaphore, true, true},
      {"&true", ModeShellDetached, RecordKind::Semaphore, true, true},
#endif
      // A command that does not fit once expanded: it cannot start.
      {"@%SCHED_TEST_LONG%", ModeProgramWait, RecordKind::Semaphore, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.substr(0, 20));
    snprintf(entry_.actionText, sizeof entry_.actionText, "%s", c.action.c_str());
    entry_.mode = c.mode;
    ASSERT_TRUE(TakeSemaphore(entry_, entry_.semaphore, report_, &taken_));
    std::string record = ReadFile(semaphore_);
    EXPECT_EQ(record, std::string(taken_.record, static_cast<size_t>(taken_.length)));
    Holder h = ParseRecord(record.c_str(), static_cast<int>(record.size()));
    EXPECT_EQ(h.kind, c.kind);
    EXPECT_EQ(taken_.program.pid > 0, c.held);
    EXPECT_EQ(taken_.program.watched, c.watched);
    EXPECT_EQ(h.pid, c.held ? static_cast<unsigned>(taken_.program.pid) : os::ProcessId());
    EXPECT_EQ(Judge(h), HolderState::Alive);
    unsigned holder = h.pid;
    ReleaseSemaphore(taken_);
    EXPECT_FALSE(FileExists(semaphore_));
    if (c.held) {
      // Given up unstarted, with its watcher (wine lets it go some 500 ms later).
      for (int i = 0; i < 400 && os::ProcessExists(holder); ++i) os::SleepMilliseconds(5);
      EXPECT_FALSE(os::ProcessExists(holder));
    }
    EXPECT_EQ(ListDirectory(dir_.path()).size(), 0u);
  }
  EXPECT_EQ(out_, "");
  unsetenv("SCHED_TEST_LONG");
}

// However the file system names files, the semaphore is taken with its
// record whole and nothing else left behind: by a no-replace rename, by a
// link where there is no such rename (NFS, GlusterFS), and where there are
// neither, nor unnamed files (SMB through FUSE), by an exclusive create of
// its own name.
TEST_F(TakeSemaphoreTest, TakenWhereverTheFileSystemLacksRenameFlagsOrLinks) {
  struct Case {
    const char* what;
    bool renameFlags, links;
  };
  const Case cases[] = {
      {"no-replace rename", true, true},
#ifndef _WIN32  // Windows always renames without replacing
      {"links only", false, true},
      {"neither", false, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::ClearFaults();
    if (!c.renameFlags) os::FailCall(os::Op::Rename, 1, EINVAL, true);
    if (!c.links) {
      os::FailCall(os::Op::Link, 1, EPERM, true);
      os::FailCall(os::Op::Create, 1, EOPNOTSUPP, true);  // nor unnamed files
    }
    ASSERT_TRUE(TakeSemaphore(entry_, entry_.semaphore, report_, &taken_));
    EXPECT_EQ(ReadFile(semaphore_), std::string(taken_.record, static_cast<size_t>(taken_.length)));
    EXPECT_EQ(ListDirectory(dir_.path()), std::set<std::string>{"job.sem"});
    // Taken, it is not taken twice, also by one that did not see it yet.
    TakenSemaphore again;
    os::FailCall(os::Op::Open, 1, ENOENT);
    EXPECT_FALSE(TakeSemaphore(entry_, entry_.semaphore, report_, &again));
    EXPECT_EQ(ListDirectory(dir_.path()), std::set<std::string>{"job.sem"});
    os::ClearFaults();
    ReleaseSemaphore(taken_);
    EXPECT_EQ(ListDirectory(dir_.path()).size(), 0u);
  }
  std::string notTaken = "03.05.80 09:12:30  Can't create semaphore " + semaphore_ + "!\r\n", told;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) told += notTaken;
  EXPECT_EQ(out_, told);
}

// A semaphore found there is broken only when it is a semaphore of this
// machine whose holder is gone; every other is left as it is.
TEST_F(TakeSemaphoreTest, ExistingSemaphoreIsBrokenOnlyWhenItsHolderIsGone) {
  const std::string host = ThisHost(), boot = ThisBoot();
  auto record = [&](const char* first, const std::string& h, unsigned pid, unsigned long long start) {
    return HolderRecord(first, h, boot, pid, start);
  };
  LiveProcess other;
  unsigned gone = NoSuchProcess(), parent = other.pid();
  struct Case {
    const char* what;
    std::string content;
    bool broken;
  };
  const Case cases[] = {
      {"its holder gone", record("sched semaphore\n", host, gone, 1), true},
      {"its holder alive", record("sched semaphore\n", host, parent, os::ProcessStartTime(parent)), false},
      {"another machine's", record("sched semaphore\n", "elsewhere", gone, 1), false},
      {"made by hand", "", false},
      {"another program's", "held", false},
      {"a '?' entry's, its scheduler gone", record("sched semaphore for the caller\n", host, gone, 1), false},
      {"a lock's record", record("sched lock\n", host, gone, 1), false},
  };
  snprintf(entry_.actionText, sizeof entry_.actionText, "@/bin/true");
  entry_.mode = ModeProgramWait;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out_.clear();
    WriteFile(semaphore_, c.content);
    EXPECT_EQ(TakeSemaphore(entry_, entry_.semaphore, report_, &taken_), c.broken);
    std::string stamp = "03.05.80 09:12:30  ";
    if (c.broken) {
      EXPECT_EQ(out_, stamp + "Breaking stale semaphore " + semaphore_ + " of " + host + " process " +
                          std::to_string(gone) + "!\r\n");
      EXPECT_EQ(ReadFile(semaphore_), std::string(taken_.record, static_cast<size_t>(taken_.length)));
      ReleaseSemaphore(taken_);
    } else {
      EXPECT_EQ(out_, stamp + "Can't create semaphore " + semaphore_ + "!\r\n");
      EXPECT_EQ(ReadFile(semaphore_), c.content);
      EXPECT_EQ(taken_.program.pid, -1);  // nothing made for it
    }
    // The scan breaks a condition file alike; a pattern names no one file.
    WriteFile(semaphore_, c.content);
    EXPECT_EQ(BreakStaleSemaphore(semaphore_.c_str(), nullptr, report_), c.broken);
    EXPECT_EQ(FileExists(semaphore_), !c.broken);
    WriteFile(semaphore_, c.content);
    EXPECT_FALSE(BreakStaleSemaphore((dir_ / "*.sem").c_str(), nullptr, report_));
    unlink(semaphore_.c_str());
    EXPECT_EQ(ListDirectory(dir_.path()).size(), 0u);
  }
}

// Run as root, a semaphore in another user's file is not taken for what its
// record says: its holder gone or not, it is never broken, and it is told.
TEST_F(TakeSemaphoreTest, AsRootAnotherUsersRecordIsNotTrusted) {
#ifdef _WIN32
  GTEST_SKIP() << "no user ids on Windows";
#else
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string stale = HolderRecord("sched semaphore\n", ThisHost(), ThisBoot(), NoSuchProcess(), 1);
  snprintf(entry_.actionText, sizeof entry_.actionText, "@/bin/true");
  entry_.mode = ModeProgramWait;
  WriteFile(semaphore_, stale);
  ASSERT_EQ(chown(semaphore_.c_str(), 4242, 4242), 0);
  const std::string told = "03.05.80 09:12:30  Not trusting the record in " + semaphore_ + ", a file of uid 4242!\r\n";
  EXPECT_FALSE(TakeSemaphore(entry_, entry_.semaphore, report_, &taken_));
  EXPECT_EQ(out_, told + "03.05.80 09:12:30  Can't create semaphore " + semaphore_ + "!\r\n");
  out_.clear();
  EXPECT_FALSE(BreakStaleSemaphore(semaphore_.c_str(), nullptr, report_));
  EXPECT_EQ(out_, told);
  EXPECT_EQ(ReadFile(semaphore_), stale);
  // Nor through a link of anyone's, to a record of root's own.
  unlink(semaphore_.c_str());
  WriteFile(dir_ / "real.sem", stale);
  ASSERT_EQ(symlink("real.sem", semaphore_.c_str()), 0);
  EXPECT_FALSE(BreakStaleSemaphore(semaphore_.c_str(), nullptr, report_));
  EXPECT_EQ(ReadFile(dir_ / "real.sem"), stale);
  unlink(semaphore_.c_str());
  unlink((dir_ / "real.sem").c_str());
#endif
}

}  // namespace
