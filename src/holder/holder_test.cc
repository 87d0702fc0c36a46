/*
 * Checks holder records from text to file: a record must survive being written and parsed, the
 * parsed holder must be judged against the machine's real processes and boot, and a file must be
 * removed or recognised by what it holds. The first tests work on strings alone; the later ones
 * use real files under relative names in a temporary directory.
 */
#include "holder/holder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "os/clock.h"
#include "os/environment.h"
#include "support/holder_records.h"
#include "support/live_process.h"
#include "support/in_temp_dir.h"

namespace {

// Only whether `end` is empty counts: its text is not passed on, so it chooses between a record
// with its end marker and one without.
std::string Record(const char* first, const std::string& host, const std::string& boot, unsigned pid,
                   unsigned long long start, const char* end = "end\n") {
  return HolderRecord(first, host, boot, pid, start, end[0] != '\0');
}

Holder Parse(const std::string& text) { return ParseRecord(text.c_str(), static_cast<int>(text.size())); }

TEST(HolderRecord, WrittenAndReadBackByKind) {
  unsigned me = os::ProcessId();
  for (RecordKind kind : {RecordKind::Lock, RecordKind::Semaphore, RecordKind::Caller}) {
    char text[kRecordSize];
    int n = FormatRecord(kind, me, text, sizeof text);
    Holder h = ParseRecord(text, n);
    EXPECT_EQ(h.kind, kind);
    EXPECT_EQ(h.host, ThisHost());
    EXPECT_EQ(h.boot, ThisBoot());
    EXPECT_EQ(h.pid, me);
    EXPECT_EQ(h.start, os::ProcessStartTime(me));
  }
  // The loop above would miss a mistake that writer and reader share; comparing the whole text
  // pins the layout itself.
  char text[kRecordSize];
  FormatRecord(RecordKind::Semaphore, me, text, sizeof text);
  EXPECT_EQ(std::string(text), Record("sched semaphore\n", ThisHost(), ThisBoot(), me, os::ProcessStartTime(me)));
}

// Only a whole record names a holder; whatever else a file holds names nobody.
TEST(HolderRecord, AnythingElseNamesNobody) {
  // Each text fails at a different point: the empty one is shorter than the marker, "held" has the
  // marker's four characters but not its text, `whole` loses just its last newline, and the other
  // program's record ends properly but opens with no known kind.
  const std::string whole = Record("sched semaphore\n", "h", "b", 1, 2);
  for (const std::string& text : {std::string(), std::string("held"), whole.substr(0, whole.size() - 1),
                                  Record("sched semaphore\n", "h", "b", 1, 2, ""),
                                  Record("other program\n", "h", "b", 1, 2)}) {
    EXPECT_EQ(Parse(text).kind, RecordKind::None) << text;
  }
}

TEST(Judge, ByMachineBootAndProcess) {
  // Must stay alive until the loop at the end has run, since Judge looks the process up each time.
  LiveProcess other;
  unsigned parent = other.pid();
  unsigned long long parentStart = os::ProcessStartTime(parent);
  struct Case {
    const char* what;
    std::string record;
    HolderState expected;
  };
  // The host is compared before the process is looked up, so the record from "elsewhere" gives
  // Unknown although its process does not exist here. Adding 1 to the start time keeps it from
  // being 0, which Judge would skip.
  std::vector<Case> cases = {
      {"a process of this machine that runs", Record("sched semaphore\n", ThisHost(), ThisBoot(), parent, parentStart),
       HolderState::Alive},
      {"no such process", Record("sched semaphore\n", ThisHost(), ThisBoot(), NoSuchProcess(), 1), HolderState::Gone},
      {"its id now another process's", Record("sched semaphore\n", ThisHost(), ThisBoot(), parent, parentStart + 1),
       HolderState::Gone},
      {"another machine's", Record("sched semaphore\n", "elsewhere", "x", NoSuchProcess(), 1), HolderState::Unknown},
      {"no whole record", "sched semaphore\nhost " + ThisHost() + "\n", HolderState::Unknown},
  };
  // Judge compares boots only when both are known; without one here, this case would be decided by
  // the start time instead.
  if (!ThisBoot().empty())
    cases.push_back({"before the last boot", Record("sched semaphore\n", ThisHost(), "an-earlier-boot", parent, 1),
                     HolderState::Gone});
  for (const Case& c : cases) EXPECT_EQ(Judge(Parse(c.record)), c.expected) << c.what;
}

class BreakStaleTest : public InTempDir {};

constexpr int64_t kForever = INT64_MAX;

// Removed only while the file still holds what was judged stale.
TEST_F(BreakStaleTest, OnlyTheRecordJudged) {
  mkdir("locks", 0755);
  // One name has no slash, so its breakers lock ".", the other locks "locks".
  for (const char* name : {"job.sem", "locks/job.sem"}) {
    WriteFile(name, "stale");
    BreakStale(name, "stale", kForever);
    EXPECT_FALSE(FileExists(name)) << name;
    WriteFile(name, "taken afresh");
    BreakStale(name, "stale", kForever);
    EXPECT_EQ(ReadFile(name), "taken afresh") << name;
    unlink(name);
    // With no file the record reads as empty, which differs from "stale", so nothing is removed.
    BreakStale(name, "stale", kForever);
    EXPECT_FALSE(FileExists(name)) << name;
  }
  // Also shows that no ".broken" file was left behind.
  EXPECT_EQ(ListDirectory("."), std::set<std::string>{"locks"});
  EXPECT_EQ(ListDirectory("locks"), std::set<std::string>{});
}

// A name just taken is another's only where it reads as another's whole
// record; what reads as ours, or as no record (empty, cut short, late on a
// network file system), or cannot be read, is ours.
TEST_F(BreakStaleTest, HeldByAnotherOnlyWhereItReadsAsAnothersRecord) {
  const std::string ours = Record("sched lock\n", ThisHost(), ThisBoot(), os::ProcessId(), 1);
  const std::string theirs = Record("sched lock\n", ThisHost(), ThisBoot(), os::ProcessId() + 1, 1);
  const std::string semaphore = Record("sched semaphore for the caller\n", "elsewhere", "b", 7, 1);
  // Starts with our whole record but no longer ends in the marker, so it parses as no record.
  const std::string longer = ours + "x";
  struct Case {
    const char* what;
    const char* content;  // nullptr: no file
    bool another;
  };
  const Case cases[] = {
      {"ours", ours.c_str(), false},
      {"another's", theirs.c_str(), true},
      {"another's of another kind", semaphore.c_str(), true},
      {"empty", "", false},
      {"cut short", "sched lock\nhost ", false},
      {"ours with more after it", longer.c_str(), false},
      {"gone", nullptr, false},
  };
  for (const Case& c : cases) {
    if (c.content) WriteFile("events.lck", c.content);
    else unlink("events.lck");
    EXPECT_EQ(HeldByAnother("events.lck", ours.c_str(), static_cast<int>(ours.size())), c.another) << c.what;
  }
}

#ifndef _WIN32
// Anyone who can read the directory can hold its lock: a breaker gives up
// at its deadline, breaking nothing, rather than wait for ever.
TEST_F(BreakStaleTest, TurnHeldByAnotherBreaksNothing) {
  WriteFile("job.sem", "stale");
  // A flock belongs to the open file description, so this one shuts out BreakStale even within the
  // same process.
  int other = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_FALSE(BreakStale("job.sem", "stale", os::MonotonicMilliseconds() + 50));
  EXPECT_EQ(ReadFile("job.sem"), "stale");
  close(other);
  // The deadline has already come, but it limits only the waiting: a free lock is still taken.
  EXPECT_TRUE(BreakStale("job.sem", "stale", os::MonotonicMilliseconds()));
  EXPECT_FALSE(FileExists("job.sem"));
}
#endif

}  // namespace
