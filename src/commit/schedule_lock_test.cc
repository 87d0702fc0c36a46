#include "commit/schedule_lock.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <set>
#include <string>

#include "os/clock.h"
#include "os/console.h"
#include "os/environment.h"
#include "os/fault.h"
#include "os/test_hooks.h"
#include "support/holder_records.h"
#include "support/in_temp_dir.h"
#include "support/live_process.h"

namespace {

// A lock holder's record as a scheduler writes it.
std::string Record(const std::string& host, const std::string& boot, unsigned pid, unsigned long long start,
                   bool end = true) {
  return HolderRecord("sched lock\n", host, boot, pid, start, end);
}

const LockTimings kShort{150, 3000};

// The lock lives in the current directory: each test works in its own.
class ScheduleLockTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    report_.date = CalendarDate{10, 3, 2024, 0};
    report_.time = ClockTime{12, 0, 5, 0};
  }

  // Takes the lock: the result and how long it took.
  LockResult Take(LockToken& token, const LockTimings& timings, int64_t* took) {
    int64_t begin = os::MonotonicMilliseconds();
    LockResult r = TakeScheduleLock(token, report_, timings);
    *took = os::MonotonicMilliseconds() - begin;
    return r;
  }

  ReportContext report_;
};

TEST_F(ScheduleLockTest, TakenAndReleased) {
  LockToken token;
  int64_t took;
  ASSERT_EQ(Take(token, kShort, &took), LockResult::Taken);
  EXPECT_EQ(ReadFile("events.lck"), Record(ThisHost(), ThisBoot(), os::ProcessId(),
                                           os::ProcessStartTime(os::ProcessId())));
  EXPECT_TRUE(StillHeld(token));
  EXPECT_EQ(ListDirectory("."), std::set<std::string>{"events.lck"});
  ReleaseScheduleLock(token);
  EXPECT_EQ(ListDirectory("."), std::set<std::string>{});
  EXPECT_EQ(console_, "");
}

// A holder known not to run any more: its lock goes at once, unreported,
// whether waited for or tried once.
TEST_F(ScheduleLockTest, DeadHolderOnThisHostIsBrokenAtOnce) {
  LiveProcess other;
  unsigned parent = other.pid();
  struct Case {
    const char* what;
    std::string record;
  };
  std::vector<Case> cases = {
      {"no such process", Record(ThisHost(), ThisBoot(), NoSuchProcess(), 12345)},
      {"its id now another process's", Record(ThisHost(), ThisBoot(), parent, os::ProcessStartTime(parent) + 1)},
      // A release of our own that could not delete it: waiting would only
      // wait for ourselves.
      {"this very process, not holding it",
       Record(ThisHost(), ThisBoot(), os::ProcessId(), os::ProcessStartTime(os::ProcessId()))},
  };
  if (!ThisBoot().empty())
    cases.push_back({"before the last boot", Record(ThisHost(), "an-earlier-boot", parent, 1)});
  for (const Case& c : cases) {
    for (bool once : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (once ? ", tried once" : ", waited for"));
      WriteFile("events.lck", c.record);
      LockToken token;
      int64_t took = 0;
      if (once) {
        EXPECT_TRUE(TryScheduleLock(token));
      } else {
        EXPECT_EQ(Take(token, LockTimings{5000, 10000}, &took), LockResult::Taken);
        EXPECT_LT(took, 1000);
      }
      EXPECT_TRUE(StillHeld(token));
      EXPECT_EQ(ListDirectory("."), std::set<std::string>{"events.lck"});
      ReleaseScheduleLock(token);
      EXPECT_EQ(console_, "");
    }
  }
}

// A holder that cannot be checked is waited out: broken, with a report, once
// its record has stood unchanged for the stale bound; a single try leaves it.
TEST_F(ScheduleLockTest, UncheckableHolderIsBrokenWhenStale) {
  std::string own = Record(ThisHost(), ThisBoot(), os::ProcessId(), os::ProcessStartTime(os::ProcessId()));
  struct Case {
    const char* what;
    std::string record;
    std::string report;
  };
  const Case cases[] = {
      {"another host", Record("elsewhere", "b00t", 4242, 99), "elsewhere process 4242"},
      {"no end marker", own.substr(0, own.size() - 4), "? process 0"},
      {"empty", "", "? process 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("events.lck", c.record);
    LockToken token;
    EXPECT_FALSE(TryScheduleLock(token));
    EXPECT_EQ(ReadFile("events.lck"), c.record);
    console_.clear();
    int64_t took;
    EXPECT_EQ(Take(token, kShort, &took), LockResult::Taken);
    EXPECT_GE(took, kShort.staleMilliseconds);
    EXPECT_LT(took, kShort.waitMilliseconds);
    EXPECT_EQ(console_, "10.03.124 12:00:05  Breaking stale lock events.lck of " + c.report + "!\r\n");
    EXPECT_TRUE(StillHeld(token));
    ReleaseScheduleLock(token);
    EXPECT_EQ(ListDirectory("."), std::set<std::string>{});
  }
}

// A holder on this host that still runs keeps its lock: the taker gives up
// once the record has stood unchanged for the stale bound, breaking nothing.
TEST_F(ScheduleLockTest, LiveHolderOnThisHostIsNotBroken) {
  LiveProcess holder;
  unsigned pid = holder.pid();
  std::string record = Record(ThisHost(), ThisBoot(), pid, os::ProcessStartTime(pid));
  WriteFile("events.lck", record);
  LockToken token;
  EXPECT_FALSE(TryScheduleLock(token));
  int64_t took;
  EXPECT_EQ(Take(token, kShort, &took), LockResult::HeldTooLong);
  EXPECT_GE(took, kShort.staleMilliseconds);
  EXPECT_LT(took, kShort.waitMilliseconds);
  EXPECT_EQ(ReadFile("events.lck"), record);
  EXPECT_FALSE(StillHeld(token));
  ReleaseScheduleLock(token);  // not ours: stays
  EXPECT_EQ(ReadFile("events.lck"), record);
  EXPECT_EQ(ListDirectory("."), std::set<std::string>{"events.lck"});
  EXPECT_EQ(console_, "");
}

// Run as root, a lock in another user's file names nobody: its holder, alive
// or not, is neither waited for nor a reason to break it; it is told, and
// waited out as a lock that names nobody is.
TEST_F(ScheduleLockTest, AsRootAnotherUsersLockNamesNobody) {
#ifdef _WIN32
  GTEST_SKIP() << "no user ids on Windows";
#else
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  LiveProcess holder;
  std::string record = Record(ThisHost(), ThisBoot(), holder.pid(), os::ProcessStartTime(holder.pid()));
  WriteFile("events.lck", record);
  ASSERT_EQ(chown("events.lck", 4242, 4242), 0);
  LockToken token;
  int64_t took;
  EXPECT_EQ(Take(token, kShort, &took), LockResult::Taken);
  EXPECT_GE(took, kShort.staleMilliseconds);
  EXPECT_EQ(console_, "10.03.124 12:00:05  Not trusting the record in events.lck, a file of uid 4242!\r\n"
                      "10.03.124 12:00:05  Breaking stale lock events.lck of ? process 0!\r\n");
  EXPECT_TRUE(StillHeld(token));
  ReleaseScheduleLock(token);
  EXPECT_EQ(ListDirectory("."), std::set<std::string>{});
#endif
}

// However stale, a lock is waited for no longer than the wait bound.
TEST_F(ScheduleLockTest, WaitEndsAtItsBound) {
  std::string record = Record("elsewhere", "b00t", 4242, 99);
  WriteFile("events.lck", record);
  LockToken token;
  int64_t took;
  EXPECT_EQ(Take(token, LockTimings{5000, 150}, &took), LockResult::HeldTooLong);
  EXPECT_GE(took, 150);
  EXPECT_LT(took, 5000);
  EXPECT_EQ(ReadFile("events.lck"), record);
  EXPECT_EQ(console_, "");
}

// A lock broken and taken by another while we held it is theirs: we see it
// and leave it.
TEST_F(ScheduleLockTest, ReleaseLeavesAnotherHoldersLock) {
  LockToken token;
  int64_t took;
  ASSERT_EQ(Take(token, kShort, &took), LockResult::Taken);
  std::string theirs = Record("elsewhere", "b00t", 4242, 99);
  WriteFile("events.lck", theirs);
  EXPECT_FALSE(StillHeld(token));
  ReleaseScheduleLock(token);
  EXPECT_EQ(ReadFile("events.lck"), theirs);
}

TEST_F(ScheduleLockTest, UnusableDirectory) {
  os::FailCall(os::Op::Create, 1, EACCES, true);
  LockToken token;
  int64_t took;
  EXPECT_EQ(Take(token, kShort, &took), LockResult::Unusable);
  EXPECT_LT(took, kShort.staleMilliseconds);
  EXPECT_FALSE(TryScheduleLock(token));
  os::ClearFaults();
  EXPECT_EQ(ListDirectory("."), std::set<std::string>{});
}

}  // namespace
