// The Windows forms of the file operations the schedule's safety rests on:
// the rename that never replaces, the replace that waits out a reader, the
// record that appears whole, the directory's turn, and what a pattern sees.
#include <gtest/gtest.h>

#include <errno.h>

#include <stdint.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "os/clock.h"
#include "os/environment.h"
#include "os/fault.h"
#include "os/files.h"
#include "os/listing.h"
#include "support/holder_records.h"
#include "support/live_process.h"
#include "support/temp_dir.h"

namespace {

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

TEST(WindowsFiles, RenameNoReplaceLeavesBothNames) {
  TempDir dir;
  WriteFile(dir / "from", "new");
  WriteFile(dir / "to", "old");
  errno = 0;
  EXPECT_EQ(os::RenameNoReplace((dir / "from").c_str(), (dir / "to").c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(dir / "from"), "new");
  EXPECT_EQ(ReadFile(dir / "to"), "old");
  EXPECT_EQ(os::RenameNoReplace((dir / "from").c_str(), (dir / "free").c_str()), 0);
  EXPECT_EQ(ListDirectory(dir.path()), (std::set<std::string>{"free", "to"}));
}

// While another process has the schedule open (sharing everything, as
// every open of ours does) the replace fails; it is tried again for a
// while, so a reader's milliseconds never fail a commit.
TEST(WindowsFiles, ReplaceWaitsOutAReaderForABoundedTime) {
  TempDir dir;
  std::string target = dir / "events.shd", from = dir / "events.tmp";
  WriteFile(target, "old");
  WriteFile(from, "new");
  os::Handle reader = os::OpenReadOnly(target.c_str());
  ASSERT_NE(reader, os::kNoHandle);
  std::thread release([&] {
    os::SleepMilliseconds(200);
    os::CloseFile(reader);
  });
  int64_t begin = os::MonotonicMilliseconds();
  EXPECT_EQ(os::ReplaceFile(from.c_str(), target.c_str()), 0);
  EXPECT_GE(os::MonotonicMilliseconds() - begin, 150);
  release.join();
  EXPECT_EQ(ReadFile(target), "new");

  // Held past the bound: the replace fails and changes nothing.
  WriteFile(from, "newer");
  reader = os::OpenReadOnly(target.c_str());
  ASSERT_NE(reader, os::kNoHandle);
  EXPECT_EQ(os::ReplaceFile(from.c_str(), target.c_str()), -1);
  os::CloseFile(reader);
  EXPECT_EQ(ReadFile(target), "new");
  EXPECT_EQ(ReadFile(from), "newer");
}

TEST(WindowsFiles, CreateWholeAppearsWholeOrNotAtAll) {
  TempDir dir;
  std::string lock = dir / "events.lck";
  EXPECT_EQ(os::CreateWhole(lock.c_str(), "record\n", 7, 0644), 0);
  EXPECT_EQ(ReadFile(lock), "record\n");
  errno = 0;
  EXPECT_EQ(os::CreateWhole(lock.c_str(), "other\n", 6, 0644), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile(lock), "record\n");
  EXPECT_EQ(ListDirectory(dir.path()), std::set<std::string>{"events.lck"});
}

TEST(WindowsFiles, OneTurnAtATimeAndNothingLeft) {
  TempDir dir;
  std::atomic<int> inside{0}, most{0};
  auto take = [&] {
    for (int i = 0; i < 20; ++i) {
      os::Handle turn = os::LockDirectory(dir.path().c_str(), INT64_MAX);
      ASSERT_NE(turn, os::kNoHandle);
      int now = ++inside;
      if (now > most) most = now;
      os::SleepMilliseconds(1);
      --inside;
      os::CloseFile(turn);
    }
  };
  std::thread a(take), b(take), c(take);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(most, 1);
  EXPECT_EQ(ListDirectory(dir.path()), std::set<std::string>{});
}

TEST(WindowsFiles, PatternsSeeNoFolderHiddenOrSystemFile) {
  TempDir dir;
  struct Case {
    const char* name;
    DWORD attributes;  // 0: a folder
    bool seen;
  };
  const Case cases[] = {
      {"plain.flag", FILE_ATTRIBUTE_NORMAL, true},     {"hidden.flag", FILE_ATTRIBUTE_HIDDEN, false},
      {"system.flag", FILE_ATTRIBUTE_SYSTEM, false},   {"folder.flag", 0, false},
      {"ReadOnly.Flag", FILE_ATTRIBUTE_READONLY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir one;
    std::string path = one / c.name;
    if (c.attributes == 0) {
      ASSERT_TRUE(CreateDirectoryW(W(path).c_str(), nullptr));
    } else {
      WriteFile(path, "");
      SetFileAttributesW(W(path).c_str(), c.attributes);
    }
    EXPECT_EQ(os::AnyMatch((one / "*.flag").c_str()), c.seen);
    EXPECT_EQ(os::AnyMatch((one / "*.FLAG").c_str()), c.seen);  // either case
    EXPECT_EQ(os::AnyMatch(path.c_str()), c.seen);             // the exact name, no listing
    EXPECT_TRUE(os::Exists(path.c_str()));
    SetFileAttributesW(W(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// No started program may inherit the schedule, the log or a lock: every
// handle the os layer opens is made not inheritable.
// A log that would hold the run once full (a pipe nobody reads) is refused;
// a file and NUL are taken.
TEST(WindowsFiles, LogIsAFileOrNul) {
  TempDir dir;
  HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\sched-log-test", PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                                 nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::OpenLog("\\\\.\\pipe\\sched-log-test"), os::kNoHandle);
  EXPECT_EQ(errno, EINVAL);
  CloseHandle(pipe);
  for (std::string name : {dir / "log.txt", std::string("NUL")}) {
    os::Handle log = os::OpenLog(name.c_str());
    EXPECT_NE(log, os::kNoHandle) << name;
    if (log != os::kNoHandle) os::CloseFile(log);
  }
}

TEST(WindowsFiles, NoHandleIsInherited) {
  TempDir dir;
  WriteFile(dir / "events.shd", "x");
  const os::Handle handles[] = {
      os::OpenExisting((dir / "events.shd").c_str()), os::OpenReadOnly((dir / "events.shd").c_str()),
      os::CreateExclusive((dir / "events.tmp").c_str()), os::OpenLog((dir / "log.txt").c_str()),
      os::LockDirectory(dir.path().c_str(), INT64_MAX)};
  for (os::Handle h : handles) {
    ASSERT_NE(h, os::kNoHandle);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    os::CloseFile(h);
  }
}

TEST(WindowsProcesses, HolderCheckByCreationTime) {
  unsigned self = os::ProcessId();
  EXPECT_TRUE(os::ProcessExists(self));
  EXPECT_NE(os::ProcessStartTime(self), 0u);
  unsigned pid;
  uint64_t start;
  {
    LiveProcess other;
    pid = other.pid();
    start = os::ProcessStartTime(pid);
    EXPECT_TRUE(os::ProcessExists(pid));
    EXPECT_NE(start, 0u);
    EXPECT_NE(start, os::ProcessStartTime(self));
  }
  // Wine lets an ended process go some 500 ms after its last handle.
  int64_t begin = os::MonotonicMilliseconds();
  while (os::ProcessExists(pid) && os::MonotonicMilliseconds() - begin < 5000) os::SleepMilliseconds(5);
  EXPECT_FALSE(os::ProcessExists(pid));
  EXPECT_FALSE(os::ProcessExists(NoSuchProcess()));
  EXPECT_EQ(os::ProcessStartTime(NoSuchProcess()), 0u);
}

}  // namespace
