// Run by root, the scheduler runs no one else's commands: a schedule, or a
// directory, that another user could have written is refused; the log is
// not reached through another's link; records in others' files are not
// trusted; nothing it makes is writable by others. Files are given to
// another user by id (4242, 4343), which needs no account of that id.
#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "e2e/harness.h"

namespace {

const std::string kStamp = "03.05.80 09:12:30  ";
const std::string kEntry = "1.5.1980 11:00 0:00 nul nul @ran\r\n";
const std::string kDone = ";1.05.1980\t11:00\t00:00\tnul\tnul\t@ran\r\n";

#ifndef _WIN32
#define REQUIRE_ROOT()                                                        \
  SKIP_ON_WINDOWS("no user ids there: Windows guards files by their access rules"); \
  if (geteuid() != 0) GTEST_SKIP() << "the checks are those of a scheduler run as root"

void Own(const std::string& path, unsigned uid, unsigned gid) {
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
}
#endif

TEST(Trust, RootRunsNoScheduleAnotherUserCouldHaveWritten) {
#ifndef _WIN32
  REQUIRE_ROOT();
  struct Case {
    const char* what;
    unsigned fileOwner, fileGroup, fileMode;
    unsigned dirGroup, dirMode;
    std::string trustedGroup;
    std::string refusal;  // what it says, "" when it runs; DIR stands for the directory
  } cases[] = {
      // Another user's file moved over events.shd in a directory all may write.
      {"another user's schedule", 4242, 4242, 0644, 0, 0777, "",
       "events.shd is owned by uid 4242, not root: make root its owner (chown root events.shd), or name its group in "
       "SCHED_TRUSTED_GROUP"},
      {"root's schedule in a directory all may write", 0, 0, 0644, 0, 0777, "",
       "every user may write its directory DIR (mode 0777) and put another file in its place: chmod o-w DIR, or "
       "chmod +t DIR so that only a file's owner may replace it"},
      {"root's schedule in a sticky directory", 0, 0, 0644, 0, 01777, "", ""},
      {"a group may write both", 0, 4343, 0664, 4343, 0775, "",
       "the group gid 4343 may write events.shd (mode 0664): chmod g-w events.shd, or name its group in "
       "SCHED_TRUSTED_GROUP"},
      {"a trusted group may write both", 4242, 4343, 0664, 4343, 02775, "4343", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerDir dir;
    dir.WriteRecorder("ran", dir / "ran.out");
    dir.Write("events.shd", kEntry, c.fileMode);
    Own(dir / "events.shd", c.fileOwner, c.fileGroup);
    Own(dir.path(), 0, c.dirGroup);
    dir.SetMode(".", c.dirMode);
    RunOptions o = LoggedRun();
    if (!c.trustedGroup.empty()) o.env["SCHED_TRUSTED_GROUP"] = c.trustedGroup;
    RunResult r = dir.Run(o);
    dir.SetMode(".", 0700);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, kStamp + "@ran\r\n");
      EXPECT_TRUE(dir.Exists("ran.out"));
      EXPECT_EQ(dir.Read("events.shd"), kDone);
      continue;
    }
    std::string refusal = c.refusal;
    for (size_t at; (at = refusal.find("DIR")) != std::string::npos;) refusal.replace(at, 3, dir.Home());
    const std::string said = "Not running events.shd as root: " + refusal + "!\r\n";
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, said);
    EXPECT_EQ(dir.Read("log.txt"), kStamp + said);
    EXPECT_FALSE(dir.Exists("ran.out"));
    EXPECT_EQ(dir.Read("events.shd"), kEntry);
  }
#endif
}

TEST(Trust, TheLogIsNotReachedThroughAnotherUsersLink) {
#ifndef _WIN32
  REQUIRE_ROOT();
  SchedulerDir dir;
  dir.WriteRecorder("ran", dir / "ran.out");
  dir.Write("events.shd", kEntry);
  dir.Write("secret", "root's own\n", 0600);
  ASSERT_EQ(symlink("secret", (dir / "log.txt").c_str()), 0);
  Own(dir / "log.txt", 4242, 4242);
  RunResult r = dir.Run(LoggedRun());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "Can't open log-file log.txt!\r\n");
  EXPECT_EQ(r.out, kStamp + "@ran\r\n");
  EXPECT_EQ(dir.Read("secret"), "root's own\n");
  // A link of the scheduler's own user, to a file of its own, is followed.
  ASSERT_EQ(unlink((dir / "log.txt").c_str()), 0);
  ASSERT_EQ(symlink("secret", (dir / "log.txt").c_str()), 0);
  dir.Write("events.shd", kEntry);
  r = dir.Run(LoggedRun());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Read("secret"), "root's own\n" + kStamp + "@ran\r\n");
  // So is a chain of its own links, but not one with another user's link in it.
  ASSERT_EQ(unlink((dir / "log.txt").c_str()), 0);
  ASSERT_EQ(symlink("hop", (dir / "log.txt").c_str()), 0);
  ASSERT_EQ(symlink((dir / "secret").c_str(), (dir / "hop").c_str()), 0);
  for (unsigned hopOwner : {0u, 4242u}) {
    SCOPED_TRACE("the link on the way owned by uid " + std::to_string(hopOwner));
    Own(dir / "hop", hopOwner, hopOwner);
    dir.Write("secret", "root's own\n", 0600);
    dir.Write("events.shd", kEntry);
    r = dir.Run(LoggedRun());
    EXPECT_EQ(r.err, hopOwner == 0 ? "" : "Can't open log-file log.txt!\r\n");
    EXPECT_EQ(dir.Read("secret"), "root's own\n" + (hopOwner == 0 ? kStamp + "@ran\r\n" : ""));
  }
#endif
}

// A semaphore record in another user's file names nobody: never broken for
// what it says, however gone the holder it names.
TEST(Trust, AnotherUsersSemaphoreRecordIsNotBroken) {
#ifndef _WIN32
  REQUIRE_ROOT();
  SchedulerDir dir;
  dir.WriteRecorder("ran", dir / "ran.out");
  dir.Write("events.shd", "1.5.1980 11:00 0:00 j.sem j.sem @ran\r\n");
  char host[256] = "?";
  gethostname(host, sizeof host);
  const std::string forged = std::string("sched semaphore\nhost ") + host + "\nboot \npid 99999999\nstart 1\nend\n";
  dir.Write("j.sem", forged);
  Own(dir / "j.sem", 4242, 4242);
  RunResult r = dir.Run(LoggedRun());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.find("Breaking stale semaphore"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kStamp + "Not trusting the record in j.sem, a file of uid 4242!\r\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(dir.Exists("ran.out"));
  EXPECT_EQ(dir.Read("j.sem"), forged);
#endif
}

// Whatever the umask, nothing the scheduler makes may be written by others.
TEST(Trust, WhatTheRunMakesIsNotWritableByOthers) {
#ifndef _WIN32
  SKIP_ON_WINDOWS("no permission bits there");
  SchedulerDir dir;
  dir.Write("events.shd", "1.5.1980 11:00 0:00 q.sem nul ?3\r\n", 0644);
  mode_t old = umask(0);
  RunResult r = dir.Run(LoggedRun());
  umask(old);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(dir.Mode("q.sem"), 0644u);  // left for the caller
  EXPECT_EQ(dir.Mode("log.txt"), 0644u);
  EXPECT_EQ(dir.Mode("events.shd"), 0644u);
#endif
}

}  // namespace
