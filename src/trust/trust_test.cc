/*
 * Checks the trust rules at three levels. Tables of made-up statuses go through JudgeSchedule and
 * DistrustWords, which need no real files or accounts for them. The OpenSchedule fixture then runs
 * JudgeOpenSchedule on a real open file, with injected status failures and a sleeper that returns
 * at once, to count how often the system is asked.
 */
#include "trust/trust.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>

#include "os/test_hooks.h"
#include "support/in_temp_dir.h"

namespace {

os::FileStatus Status(unsigned owner, unsigned group, unsigned mode, bool directory = false) {
  os::FileStatus st;
  st.owner = owner;
  st.group = group;
  st.mode = mode;
  st.directory = directory;
  return st;
}

// Marked known without a lookup, so the gid need not exist on the machine that runs the tests.
TrustedGroup Named(unsigned gid) {
  TrustedGroup g;
  g.named = g.known = true;
  g.id = gid;
  g.name = std::to_string(gid);
  return g;
}

// Verdicts as text, so that a failed comparison prints "file group" rather than a number.
const char* Name(Distrust d) {
  switch (d) {
    case Distrust::None: return "trusted";
    case Distrust::FileOwner: return "file owner";
    case Distrust::FileOthersWritable: return "file others";
    case Distrust::FileGroupWritable: return "file group";
    case Distrust::DirectoryOwner: return "directory owner";
    case Distrust::DirectoryOthersWritable: return "directory others";
    case Distrust::DirectoryGroupWritable: return "directory group";
    case Distrust::Unknown: return "unknown";
  }
  return "?";
}

// The rules a scheduler run as root keeps, as cron keeps them for a system
// crontab, and a group that may be trusted to own and write both.
TEST(JudgeSchedule, RootRunsOnlyWhatNoOtherUserCouldHaveWritten) {
  // Arbitrary ids, only compared with each other and with 0. A case whose group is {} trusts no
  // group at all.
  const unsigned kStaff = 50, kOps = 60, kAlice = 1000;
  struct Case {
    const char* what;
    os::FileStatus file, dir;
    TrustedGroup group;
    const char* verdict;
  } cases[] = {
      {"root's, in root's directory", Status(0, 0, 0644), Status(0, 0, 0755, true), {}, "trusted"},
      {"read-only to all", Status(0, 0, 0444), Status(0, 0, 0755, true), {}, "trusted"},
      {"another user's", Status(kAlice, kStaff, 0644), Status(0, 0, 0755, true), {}, "file owner"},
      {"writable by all", Status(0, 0, 0666), Status(0, 0, 0755, true), {}, "file others"},
      {"writable by its group", Status(0, kStaff, 0664), Status(0, 0, 0755, true), {}, "file group"},
      {"directory another user's", Status(0, 0, 0644), Status(kAlice, kStaff, 0755, true), {}, "directory owner"},
      {"directory writable by all", Status(0, 0, 0644), Status(0, 0, 0777, true), {}, "directory others"},
      {"directory writable by its group", Status(0, 0, 0644), Status(0, kStaff, 0775, true), {}, "directory group"},
      // Only a file's owner may replace it in a sticky directory.
      {"sticky directory writable by all", Status(0, 0, 0644), Status(0, 0, 01777, true), {}, "trusted"},
      {"sticky directory writable by its group", Status(0, 0, 0644), Status(0, kStaff, 01775, true), {}, "trusted"},
      // A trusted group may own and write both; no other.
      {"trusted group writes both", Status(kAlice, kOps, 0664), Status(0, kOps, 02775, true), Named(kOps), "trusted"},
      {"trusted group owns the directory", Status(0, kOps, 0644), Status(kAlice, kOps, 0775, true), Named(kOps),
       "trusted"},
      {"another group than the trusted one", Status(0, kStaff, 0664), Status(0, 0, 0755, true), Named(kOps),
       "file group"},
      {"another user's, of another group", Status(kAlice, kStaff, 0644), Status(0, kOps, 0775, true), Named(kOps),
       "file owner"},
      {"the trusted group cannot make it writable by all", Status(0, kOps, 0666), Status(0, kOps, 0775, true),
       Named(kOps), "file others"},
      {"nor its directory", Status(0, kOps, 0664), Status(0, kOps, 0777, true), Named(kOps), "directory others"},
      // The file is judged before its directory.
      {"both wrong", Status(kAlice, kStaff, 0666), Status(kAlice, kStaff, 0777, true), {}, "file owner"},
  };
  // `user` is left at its default 0, so kAlice is another user in each case that names her.
  for (const Case& c : cases) EXPECT_STREQ(Name(JudgeSchedule(c.file, c.dir, c.group)), c.verdict) << c.what;
}

TEST(DistrustWords, SayWhatIsWrongAndWhatToChange) {
  TrustedGroup none, misspelt;
  // Named but not known, the state TrustedGroupFromEnvironment leaves when the lookup fails.
  misspelt.named = true;
  misspelt.name = "no-such-group";
  // One pair of statuses serves all the cases, since DistrustWords takes the verdict as given and
  // does not judge again. The expected words show the ids as "uid 4242" and "gid 4343", so they
  // count on a system with no names for them.
  os::FileStatus file = Status(4242, 4343, 0664), dir = Status(0, 4343, 0777, true);
  struct Case {
    Distrust d;
    const TrustedGroup& group;
    std::string words;
  } cases[] = {
      {Distrust::FileOwner, none,
       "events.shd is owned by uid 4242, not root: make root its owner (chown root events.shd), or name its group in "
       "SCHED_TRUSTED_GROUP"},
      {Distrust::FileGroupWritable, none,
       "the group gid 4343 may write events.shd (mode 0664): chmod g-w events.shd, or name its group in "
       "SCHED_TRUSTED_GROUP"},
      {Distrust::DirectoryOthersWritable, none,
       "every user may write its directory /srv/s (mode 0777) and put another file in its place: chmod o-w /srv/s, "
       "or chmod +t /srv/s so that only a file's owner may replace it"},
      {Distrust::FileOwner, misspelt,
       "events.shd is owned by uid 4242, not root: make root its owner (chown root events.shd), or name its group in "
       "SCHED_TRUSTED_GROUP (SCHED_TRUSTED_GROUP=no-such-group names no group)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DistrustWords(c.d, file, dir, "events.shd", "/srv/s", c.group), c.words);
}

#ifndef _WIN32  // Windows keeps no owner and mode to judge
// Stands in for the pause between tries; the case that never recovers would otherwise sleep ten
// times 20 ms.
void NoPause(int) {}

// Gives each test an empty events.shd, already open, in a temporary current directory, which is
// also the "." that JudgeOpenSchedule looks at.
class OpenSchedule : public InTempDir {
 protected:
  void SetUp() override {
    // Comes first, because the relative name below must land in the temporary directory.
    InTempDir::SetUp();
    FILE* f = fopen("events.shd", "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    os::SetSleeperForTest(NoPause);
    schedule_ = os::OpenExisting("events.shd");
    ASSERT_NE(schedule_, os::kNoHandle);
  }
  void TearDown() override {
    os::CloseFile(schedule_);
    // The sleeper outlives the fixture, so it is put back here, or later tests in the same process
    // would run without pauses.
    os::SetSleeperForTest(nullptr);
    InTempDir::TearDown();
  }
  os::Handle schedule_ = os::kNoHandle;
};

// A file replaced on another machine may be missing by its name for a
// moment even to its open handle: asked again then, and only then.
TEST_F(OpenSchedule, StatusMissedForAMomentIsAskedAgain) {
  // `calls` counts the directory's status too. Missing once: a failed try, a good one, then the
  // directory, 3 in all. Missing for good: tries 0 to 10 make 11, and the directory is never
  // asked. Refused: EACCES is not tried again, so 1.
  struct Case {
    const char* what;
    int error;
    bool persistent;
    bool judged;
    int calls;
  } cases[] = {
      {"missing once", ENOENT, false, true, 3},
      {"missing for good", ENOENT, true, false, 11},
      {"refused", EACCES, false, false, 1},
  };
  for (const Case& c : cases) {
    // The expected counts are for one case alone, so faults and counts of the case before must not
    // carry over.
    os::ClearFaults();
    os::FailCall(os::Op::Stat, 1, c.error, c.persistent);
    std::string why;
    Distrust d = JudgeOpenSchedule(schedule_, "/srv/s", &why);
    // Only judged or Unknown is checked, not which verdict: the file belongs to whoever runs the
    // tests, so an ordinary user may well get FileOwner where root would not.
    EXPECT_EQ(d != Distrust::Unknown, c.judged) << c.what << ": " << why;
    EXPECT_EQ(os::CallsSeen(os::Op::Stat), c.calls) << c.what;
  }
}

#endif

}  // namespace

