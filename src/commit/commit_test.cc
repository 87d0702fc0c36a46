#include "commit/commit.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "commit/publish.h"
#include "os/fault.h"
#include "os/files.h"
#include "os/test_hooks.h"
#include "schedule/line_reader.h"
#include "support/in_temp_dir.h"

namespace {

// A search for the chosen line's bytes in the schedule as it is now.
struct SearchCase {
  const char* what;
  std::string content;
  std::string line;
  int64_t offset;
  int64_t found;
};

void ExpectFound(int64_t (*search)(const char*, int64_t, const char*, int, int64_t),
                 const std::vector<SearchCase>& cases) {
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(search(c.content.data(), static_cast<int64_t>(c.content.size()), c.line.data(),
                     static_cast<int>(c.line.size()), c.offset),
              c.found);
  }
}

TEST(FindLine, NearestWholeLine) {
  ExpectFound(FindLine, {
      {"at the offset", "a\r\nX\r\nb\r\n", "X\r\n", 3, 3},
      {"moved down", "a longer\r\nX\r\nb\r\n", "X\r\n", 3, 10},
      {"moved up", "X\r\nb\r\n", "X\r\n", 3, 0},
      {"first line", "X\nb\n", "X\n", 0, 0},
      {"nearest of two, after", "X\nmmmm\nX\n", "X\n", 5, 7},
      {"nearest of two, before", "X\nmmmm\nX\n", "X\n", 2, 0},
      {"equally near: the earlier", "X\nm\nX\n", "X\n", 2, 0},
      {"nearest of three", "X\nX\nX\nX\n", "X\n", 5, 4},
      {"CR LF is not LF", "a\nX\nb\n", "X\r\n", 2, -1},
      {"not inside another line", "aX\r\nb\r\n", "X\r\n", 1, -1},
      {"not the start of a longer line", "X and more\r\n", "X", 0, -1},
      {"without line end: only at the end", "X\nb\nX", "X", 0, 4},
      {"without line end: not a prefix", "Xb", "X", 0, -1},
      {"gone", "a\r\nY\r\nb\r\n", "X\r\n", 3, -1},
      {"empty file", "", "X\r\n", 0, -1},
  });
}

TEST(LocateLine, AtItsOffsetWhenWholeThereElseNearest) {
  const std::string mark = kUtf8Mark;
  const std::string longLine(255, 'c');  // no line of its own starts inside it, at 255 bytes either
  ExpectFound(LocateLine, {
      {"in place, not at an equal line before it", "X\r\nX\r\n", "X\r\n", 3, 3},
      {"moved: the nearest line start", "a longer\r\nX\r\n", "X\r\n", 3, 10},
      {"last line without line end, in place", "a\r\nX", "X", 3, 3},
      {"last line edited longer", "a\r\nXY", "X", 3, -1},
      {"last line given a line end", "a\r\nX\r\n", "X", 3, -1},
      {"offset past the end", "X\r\n", "X\r\n", 9, 0},
      // Its bytes one byte into its commented form: the file before it is
      // one byte shorter than when it was scanned.
      {"not inside its commented form", "a\r\n;X\r\n", "X\r\n", 4, -1},
      {"not inside a long line", longLine + "X\r\n", "X\r\n", 255, -1},
      {"gone", "a\r\nY\r\n", "X\r\n", 3, -1},
      // The first line begins after a UTF-8 mark, never inside it.
      {"first line after the mark, in place", mark + "X\r\n", "X\r\n", 3, 3},
      {"first line after the mark, moved", mark + "a\r\nX\r\n", "X\r\n", 3, 6},
      {"not at the file's start when a mark stands there", mark + "X\r\n", mark + "X\r\n", 0, -1},
  });
}

// Commits run in the current directory: each test works in its own.
class CommitTest : public InTempDir {
 protected:
  // What a cycle's scan of events.shd keeps with line `index` chosen.
  void Scan(int index) {
    os::Handle h = os::OpenExisting("events.shd");
    ASSERT_NE(h, os::kNoHandle);
    reader_.Reset(h);
    for (int i = 0;; ++i) {
      int read = reader_.Read(&line_);
      ASSERT_GE(read, 0);
      if (read == 0) break;
      if (i == index) KeepLine(line_, &chosen_);
    }
    os::CloseFile(h);
  }

  CommitResult Commit(const std::string& line) {
    return CommitChange(report_, chosen_, line.data(), static_cast<int>(line.size()), LockTimings{200, 1000});
  }
  CommitResult Prepare(const std::string& line, ReadyChange* ready) {
    return PrepareChange(report_, chosen_, line.data(), static_cast<int>(line.size()), ready, LockTimings{200, 1000});
  }
  CommitResult CommitPrepared(const std::string& line, ReadyChange& ready) {
    return CommitReady(report_, chosen_, line.data(), static_cast<int>(line.size()), ready, LockTimings{200, 1000});
  }

  LineReader reader_;
  ScheduleLine line_;
  ChosenLine chosen_;
  ReportContext report_;
};

TEST_F(CommitTest, Outcomes) {
  struct Case {
    const char* what;
    std::string scanned;
    int chosen;
    std::string meanwhile;  // events.shd at commit time; empty: as scanned
    CommitResult result;
    std::string written;    // events.shd afterwards
  };
  const std::string n = "NEW\r\n";
  const std::string kOverdue = "28.04.1980\t09:12\t00:01\tr.sem\tr.sem\t@job r\r\n";
  const std::string kMoved = "3.05.1980\t09:13\t00:01\tr.sem\tr.sem\t@job r\r\n";
  const std::string kOneShot = "3.05.1980\t09:12\t00:00\to.sem\to.sem\t@job o\r\n";
  const Case cases[] = {
      {"unchanged: in place, not at an equal line before it", "a\r\nX\r\nX\r\nb\r\n", 2, "", CommitResult::Written,
       "a\r\nX\r\n" + n + "b\r\n"},
      {"unchanged, bare LF", "a\nX\nb\n", 1, "", CommitResult::Written, "a\n" + n + "b\n"},
      {"unchanged, last line without line end", "a\r\nX", 1, "", CommitResult::Written, "a\r\n" + n},
      {"unchanged, first line", "X\r\nb", 0, "", CommitResult::Written, n + "b"},
      {"other lines changed", "a\r\nX\r\nb\r\n", 1, "a longer line\r\nX\r\nb2\r\nc\r\n", CommitResult::Written,
       "a longer line\r\n" + n + "b2\r\nc\r\n"},
      {"other lines changed, nearest equal line", "X\r\nm\r\nX\r\n", 2, "X\r\nmmmm\r\nX\r\n", CommitResult::Written,
       "X\r\nmmmm\r\n" + n},
      {"a line before removed", "a\r\nb\r\nX\r\n", 2, "b\r\nX\r\n", CommitResult::Written, "b\r\n" + n},
      {"chosen line changed", "a\r\nX\r\nb\r\n", 1, "a\r\nY\r\nb\r\n", CommitResult::LineGone, ""},
      {"chosen line deleted", "a\r\nX\r\nb\r\n", 1, "a\r\nb\r\n", CommitResult::LineGone, ""},
      {"chosen line commented out", "a\r\nX\r\nb\r\n", 1, "a\r\n;X\r\nb\r\n", CommitResult::LineGone, ""},
      // Meanwhile another scheduler ran it, and one more moved the entry
      // before it from 28 April to 3 May: its old bytes now stand at its old
      // offset, one byte into its commented form.
      {"commented out, its bytes at the old offset", kOverdue + kOneShot, 1, kMoved + ";" + kOneShot,
       CommitResult::LineGone, ""},
      // A last line without line end is matched whole, not as a prefix.
      {"last line edited longer", "a\r\nX", 1, "a\r\nXYZ\r\n", CommitResult::LineGone, ""},
      {"last line given a line end and more", "a\r\nX", 1, "a\r\nX\r\nc\r\n", CommitResult::LineGone, ""},
      {"last line, a line added before", "a\r\nX", 1, "a\r\nb\r\nX", CommitResult::Written, "a\r\nb\r\n" + n},
      {"same bytes at the old place, file grown", "a\r\nX\r\nb\r\n", 1, "a\r\nX\r\nb\r\nc\r\n",
       CommitResult::Written, "a\r\n" + n + "b\r\nc\r\n"},
      // The mark the reader passed over stays before the first line.
      {"first line after a UTF-8 mark", std::string(kUtf8Mark) + "X\r\nb\r\n", 0, "", CommitResult::Written,
       std::string(kUtf8Mark) + n + "b\r\n"},
      {"a line after a long one", "a" + std::string(400, 'l') + "\nX\r\n", 1, "", CommitResult::Written,
       "a" + std::string(400, 'l') + "\n" + n},
      // Lines the scan refuses stay as they are, byte for byte, around it.
      {"between a NUL and a stray CR", std::string("a\0b\r\nX\r\nc\rd\r\n", 13), 1, "", CommitResult::Written,
       std::string("a\0b\r\n", 5) + n + "c\rd\r\n"},
      {"before lines ending in CR alone", "X\r\nc\rd\re", 0, "", CommitResult::Written, n + "c\rd\re"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("events.shd", c.scanned, 0640);
    Scan(c.chosen);
    std::string current = c.meanwhile.empty() ? c.scanned : c.meanwhile;
    if (!c.meanwhile.empty()) WriteFile("events.shd", current, 0640);
    WriteFile("events.tmp", "left by a killed run");
    console_.clear();
    EXPECT_EQ(Commit(n), c.result);
    EXPECT_EQ(ReadFile("events.shd"), c.result == CommitResult::Written ? c.written : current);
    EXPECT_EQ(console_, "");
    if (c.result == CommitResult::Written) {
#ifndef _WIN32  // Windows files have no permission bits to keep
      struct stat st;
      ASSERT_EQ(stat("events.shd", &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << "the schedule's own permission bits";
#endif
      EXPECT_EQ(ListDirectory("."), std::set<std::string>{"events.shd"});
    } else {
      // Nothing written, not even the left-over deleted: the lock was ours
      // only for a look.
      EXPECT_EQ(ListDirectory("."), (std::set<std::string>{"events.shd", "events.tmp"}));
      unlink("events.tmp");
    }
  }
}

#ifdef _WIN32
constexpr bool kUnnamedLock = false;
#else
constexpr bool kUnnamedLock = true;  // the tests' directories are on ext4 or tmpfs
#endif

// A waited action's change is made ready before the action, unseen, and
// made the schedule after it, from the same scan: as it was made where
// nobody changed the schedule meanwhile, so that a disk full by then cannot
// stop it; afresh, keeping the change, where someone did.
TEST_F(CommitTest, MadeReadyFirstAndCommittedLater) {
  struct Case {
    const char* what;
    std::string meanwhile;  // empty: unchanged
    bool diskFull;          // no new file, no byte written, after it was made ready
    CommitResult result;
    std::string written;
    std::string told;
    const char* where;  // the file a failure after the action names
  };
  const std::string scanned = "a\r\nX\r\nb\r\n";
  const std::string full = "ERROR! Disk full! :-(\r\n";
#ifdef _WIN32
  // No file there can be made without a name: the lock is made as it is taken.
  const Case unchangedFull = {"unchanged, the disk full by then", "", true, CommitResult::Failed, scanned, full,
                              "events.lck"};
#else
  const Case unchangedFull = {"unchanged, the disk full by then", "", true, CommitResult::Written,
                              "a\r\nNEW\r\nb\r\n", "", ""};
#endif
  const Case cases[] = {
      {"unchanged", "", false, CommitResult::Written, "a\r\nNEW\r\nb\r\n", "", ""},
      unchangedFull,
      {"a hand edit meanwhile is kept", "a\r\nX\r\nb\r\nc\r\n", false, CommitResult::Written,
       "a\r\nNEW\r\nb\r\nc\r\n", "", ""},
      {"a hand edit, the disk full by then", "a\r\nX\r\nb\r\nc\r\n", true, CommitResult::Failed,
       "a\r\nX\r\nb\r\nc\r\n", full, kUnnamedLock ? "events.tmp" : "events.lck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("events.shd", scanned);
    Scan(1);
    ReadyChange ready;
    console_.clear();
    ASSERT_EQ(Prepare("NEW\r\n", &ready), CommitResult::Written);
    EXPECT_EQ(ReadFile("events.shd"), scanned);
    // Unnamed where the system can; else under names of this process's own.
    std::set<std::string> seen = ListDirectory(".");
    std::erase_if(seen, [](const std::string& n) { return n.ends_with(".ready"); });
    EXPECT_EQ(seen, std::set<std::string>{"events.shd"});
    if (!c.meanwhile.empty()) WriteFile("events.shd", c.meanwhile);
    os::ClearFaults();
    if (c.diskFull) {
      os::FailCall(os::Op::Create, 1, ENOSPC, true);
      os::FailCall(os::Op::Write, 1, ENOSPC, true);
    }
    EXPECT_EQ(CommitPrepared("NEW\r\n", ready), c.result);
    os::ClearFaults();
    EXPECT_EQ(ReadFile("events.shd"), c.written);
    // A failure after the action is told twice: what failed, then where and why.
    const std::string why =
        "Not committed after its action, so it runs again: " + std::string(c.where) + ": No space left on device!";
    EXPECT_EQ(console_.substr(0, c.told.size()), c.told);
    EXPECT_EQ(console_.find(why) != std::string::npos, !c.told.empty()) << console_;
    EXPECT_EQ(ListDirectory("."), std::set<std::string>{"events.shd"});
  }
}

// Every call of one commit failed in turn: either the change is made, or
// the commit fails with one message and leaves the schedule as it was. Each
// kind of failure is seen to be told, not only survived.
TEST_F(CommitTest, EveryCallFails) {
  const std::string before = "a\r\nX\r\nb\r\n", after = "a\r\nNEW\r\nb\r\n";
  const char* const messages[] = {
      "Can't open events.shd !\r\n", "Can't read events.shd !\r\n", "Can't open events.tmp !\r\n",
      "ERROR! Disk full! :-(\r\n",   "Can't write events.tmp !\r\n", "Can't replace events.shd !\r\n",
      "Can't lock events.shd !\r\n",   "Can't give events.tmp the permissions of events.shd !\r\n",
      "Can't open events.lck !\r\n",
  };
  struct Case {
    os::Op op;
    int error;  // 0: short
    const char* mustBeSeen;
  };
  const Case cases[] = {
      {os::Op::Open, EIO, "Can't open events.shd !\r\n"},   {os::Op::Read, EIO, "Can't read events.shd !\r\n"},
      {os::Op::Create, EIO, "Can't open events.tmp !\r\n"}, {os::Op::Write, ENOSPC, "ERROR! Disk full! :-(\r\n"},
      // A full disk is told as one also where a file or a name is made.
      {os::Op::Create, ENOSPC, "ERROR! Disk full! :-(\r\n"},
      {os::Op::Write, 0, "ERROR! Disk full! :-(\r\n"},      {os::Op::Sync, EIO, "Can't write events.tmp !\r\n"},
      {os::Op::Close, EIO, nullptr}, {os::Op::Rename, EIO, "Can't replace events.shd !\r\n"},
      {os::Op::Stat, EIO, "Can't give events.tmp the permissions of events.shd !\r\n"},
      {os::Op::Remove, EIO, nullptr},
  };
  WriteFile("events.shd", before);
  Scan(1);
  os::ClearFaults();
  ASSERT_EQ(Commit("NEW\r\n"), CommitResult::Written);
  int calls[static_cast<int>(os::Op::kCount)];
  for (int op = 0; op < static_cast<int>(os::Op::kCount); ++op) calls[op] = os::CallsSeen(static_cast<os::Op>(op));
  for (const Case& c : cases) {
    bool seen = false;
    for (int nth = 1; nth <= calls[static_cast<int>(c.op)]; ++nth) {
      SCOPED_TRACE("call " + std::to_string(nth) + " of op " + std::to_string(static_cast<int>(c.op)) +
                   (c.error ? " fails" : " short"));
      WriteFile("events.shd", before);
      unlink("events.tmp");
      unlink("events.lck");
      os::ClearFaults();
      if (c.error) os::FailCall(c.op, nth, c.error);
      else os::ShortenCall(c.op, nth);
      console_.clear();
      CommitResult r = Commit("NEW\r\n");
      os::ClearFaults();
      ASSERT_NE(r, CommitResult::LineGone);
      // Only a release that cannot read back or delete the lock leaves it.
      if (c.op != os::Op::Remove && c.op != os::Op::Open && c.op != os::Op::Read) {
        EXPECT_FALSE(FileExists("events.lck"));
      }
      if (r == CommitResult::Written) {
        EXPECT_EQ(ReadFile("events.shd"), after);
        EXPECT_EQ(console_, "");
        continue;
      }
      EXPECT_EQ(ReadFile("events.shd"), before);
      int told = 0;
      for (const char* m : messages) told += console_ == m;
      EXPECT_EQ(told, 1) << console_;
      seen = seen || (c.mustBeSeen && console_ == c.mustBeSeen);
      // Left by a failed deletion, or once the lock is no longer known to
      // be ours (the name may be the new holder's then).
      if (c.op != os::Op::Remove && console_ != "Can't lock events.shd !\r\n") {
        EXPECT_FALSE(FileExists("events.tmp"));
      }
    }
    if (c.mustBeSeen) {
      EXPECT_TRUE(seen) << "never told: " << c.mustBeSeen;
    }
  }
}

// Each step of publishing failed in turn: the step is told, the target
// stays as it was, and the temporary goes unless the lock was lost.
TEST_F(CommitTest, PublishNamesTheStepThatFailed) {
  struct Case {
    const char* what;
    os::Op op;  // kCount: no fault
    int nth;
    int error;  // 0: short
    bool replace;
    bool lockLost;
    PublishStep step;
    bool temporaryLeft;
  };
  const os::Op none = os::Op::kCount;
  const Case cases[] = {
      {"published", none, 0, 0, true, false, PublishStep::Done, false},
      // A temporary left by a killed run stays until the change is published.
      {"made ready only", none, 0, 0, false, false, PublishStep::Done, true},
      {"made ready only: flushed", os::Op::Sync, 1, EIO, false, false, PublishStep::Sync, true},
      // Failed before it was to have the temporary's name: the one left stays.
      {"create", os::Op::Create, 1, EIO, true, false, PublishStep::Create, true},
      {"permissions", os::Op::Stat, 1, EIO, true, false, PublishStep::Permissions, true},
      {"write", os::Op::Write, 2, ENOSPC, true, false, PublishStep::Write, true},
      {"short write", os::Op::Write, 1, 0, true, false, PublishStep::Write, true},
      {"sync", os::Op::Sync, 1, EIO, true, false, PublishStep::Sync, true},
      {"close of the target's handle is not looked at", os::Op::Close, 1, EIO, true, false, PublishStep::Done, false},
#ifndef _WIN32  // named there by a rename
      {"named", os::Op::Link, 1, EIO, true, false, PublishStep::Create, false},
#endif
      {"lock lost", none, 0, 0, true, true, PublishStep::Lock, true},
#ifdef _WIN32  // the first rename gives the temporary its name there
      {"rename", os::Op::Rename, 2, EIO, true, false, PublishStep::Rename, false},
#else
      {"rename", os::Op::Rename, 1, EIO, true, false, PublishStep::Rename, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile("events.shd", "old\r\n", 0640);
    WriteFile("events.tmp", "left by a killed run");
    LockToken token;
    ASSERT_EQ(TakeScheduleLock(token, report_), LockResult::Taken);
    if (c.lockLost) WriteFile("events.lck", "another holder's record");
    os::Handle model = os::OpenExisting("events.shd");
    ASSERT_NE(model, os::kNoHandle);
    os::ClearFaults();
    if (c.op != none && c.error) os::FailCall(c.op, c.nth, c.error);
    if (c.op != none && !c.error) os::ShortenCall(c.op, c.nth);
    const std::string a = "new ", b = "schedule\r\n";
    os::PreparedFile ready;
    PublishStep step = c.replace ? Publish("events.tmp", "events.shd", model,
                                           {{a.data(), a.size()}, {b.data(), b.size()}}, token)
                                 : ::Prepare("events.tmp", model, {{a.data(), a.size()}, {b.data(), b.size()}}, &ready);
    if (!c.replace) {
      EXPECT_EQ(ready.handle != os::kNoHandle || !ready.aside.empty(), step == PublishStep::Done);
      os::DiscardPrepared(ready);
    }
    os::ClearFaults();
    EXPECT_EQ(step, c.step);
    bool published = step == PublishStep::Done && c.replace;
    EXPECT_EQ(ReadFile("events.shd"), published ? "new schedule\r\n" : "old\r\n");
    EXPECT_EQ(FileExists("events.tmp"), c.temporaryLeft);
#ifndef _WIN32  // Windows files have no permission bits to keep
    if (published || c.lockLost) {
      struct stat st;
      ASSERT_EQ(stat(published ? "events.shd" : "events.tmp", &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target's own permission bits";
    }
#endif
    if (c.temporaryLeft && !c.lockLost) {
      EXPECT_EQ(ReadFile("events.tmp"), "left by a killed run");
    }
    ReleaseScheduleLock(token);
    unlink("events.lck");
    unlink("events.tmp");
  }
  EXPECT_EQ(console_, "");
}

}  // namespace
