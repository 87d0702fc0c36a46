// How the real executable fails: a schedule it cannot open, an events.tmp
// it cannot create or fill; and the choices our scheduler makes where the
// format leaves them open. The clock stands at 3 May 1980, 09:12:30.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <errno.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#endif

#include "e2e/harness.h"

namespace {

const std::string kStamp = "03.05.80 09:12:30  ";
const std::string kDue = "3.5.1980 09:00 1:00 nul nul ?7\r\n";
const std::string kDueWritten = "3.05.1980\t10:00\t01:00\tnul\tnul\t?7\r\n";

std::string Malformed(const std::string& shown) { return "ERROR in events.shd in string:\r\n" + shown + "\r\n"; }

}  // namespace

TEST(Failures, ScheduleMissing) {
  SchedulerDir dir;
  RunOptions o;
  o.args = {"log.txt"};
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "Can't open events.shd !\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Read("log.txt"), kStamp + "Can't open events.shd !\r\n");
  EXPECT_FALSE(dir.Exists("events.shd"));
  EXPECT_FALSE(dir.Exists("events.lck"));
}

TEST(Failures, ScheduleReadOnly) {
  std::vector<std::string> launcher;
  std::string why;
  if (!WithoutFileOverride(&launcher, &why)) GTEST_SKIP() << why;
  SchedulerDir dir;
  dir.Write("events.shd", kDue, 0444);
  RunOptions o;
  o.launcher = launcher;
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "Can't open events.shd !\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.Read("events.shd"), kDue);
  EXPECT_EQ(dir.Mode("events.shd"), 0444u);
  EXPECT_FALSE(dir.Exists("events.tmp"));
}

TEST(Failures, TemporaryCannotBeCreated) {
  SchedulerDir dir;
  const std::string schedule = "; keep\r\n" + kDue;
  dir.Write("events.shd", schedule);
  // A directory that is not empty cannot be deleted as a left-over file.
  dir.MakeDirectory("events.tmp");
  dir.Write("events.tmp/inside", "x");
  RunOptions o;
  o.args = {"log.txt"};
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, "Can't open events.tmp !\r\n");
  EXPECT_EQ(dir.Read("events.shd"), schedule);
  EXPECT_EQ(dir.Read("events.tmp/inside"), "x");
  EXPECT_EQ(dir.Read("log.txt"), kStamp + "Can't open events.tmp !\r\n");
  EXPECT_FALSE(dir.Exists("events.lck"));
}

TEST(Failures, LeftOverTemporaryFileIsReplaced) {
  SchedulerDir dir;
  dir.Write("events.shd", kDue);
  dir.Write("events.tmp", std::string(20000, 'j'), 0400);
  RunResult r = dir.Run();
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(dir.Read("events.shd"), kDueWritten);
  EXPECT_FALSE(dir.Exists("events.tmp"));
}

TEST(Failures, ShortWriteIsDiskFull) {
  const std::string head = CommentLines(300, 'h');
  const std::string tail = CommentLines(10000, 't');
  const std::string schedule = head + kDue + tail;
  // The limit falls in the head, in the new line, in the first and in the
  // second block of the tail.
  for (long long limit : {0LL, 100LL, 310LL, 1000LL, 9000LL}) {
    SCOPED_TRACE(limit);
    SchedulerDir dir;
    dir.Write("events.shd", schedule);
    RunOptions o;
    o.fileSizeLimit = limit;
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 255);
    // The console file is under the limit too: what fits of the message.
    EXPECT_EQ(r.out, std::string("ERROR! Disk full! :-(\r\n").substr(0, static_cast<size_t>(limit)));
    EXPECT_EQ(dir.Read("events.shd"), schedule);
    EXPECT_FALSE(dir.Exists("events.tmp"));
    EXPECT_FALSE(dir.Exists("events.lck"));
  }
  // A limit above the new file's size lets the run through.
  SchedulerDir dir;
  dir.Write("events.shd", schedule);
  RunOptions o;
  o.fileSizeLimit = 20000;
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(dir.Read("events.shd"), head + kDueWritten + tail);
}

// Values the line format cannot hold are refused, not cut or wrapped; the
// longest that fit are read.
TEST(OwnChoices, OutOfRangeFieldsAreMalformedAndLeftInPlace) {
  const std::string sem80(80, 's'), sem79(79, 's');
  const std::string action128 = "?7 ;" + std::string(124, 'a'), action127 = action128.substr(0, 127);
  struct Case {
    std::string line;     // most overdue of the file, without its CR LF
    std::string written;  // "" when refused
  };
  const Case cases[] = {
      {"1.13.1980 10:00 1:00 nul nul ?7", ""},
      {"1.0.1980 10:00 1:00 nul nul ?7", ""},
      {"1.269.1980 10:00 1:00 nul nul ?7", ""},  // 13 in its low byte
      {"1.5.1980 10:00 1:00 " + sem80 + " nul ?7", ""},
      {"1.5.1980 10:00 1:00 nul " + sem80 + " ?7", ""},
      {"1.5.1980 10:00 1:00 nul nul " + action128, ""},
      {"1.5.1980 10:00 0:2147483648 nul nul ?7", ""},
      {"1.5.1980 10:00 1491309.00:00 nul nul ?7", ""},
      {"1.5.1980 10:00 1.0.4294967295:00 nul nul ?7", ""},
      {"1.5.1980 10:00 1:00 " + sem79 + " nul ?7", "3.05.1980\t10:00\t01:00\t" + sem79 + "\tnul\t?7\r\n"},
      {"1.5.1980 10:00 1:00 nul " + sem79 + " ?7", "3.05.1980\t10:00\t01:00\tnul\t" + sem79 + "\t?7\r\n"},
      {"1.5.1980 10:00 1:00 nul nul " + action127, "3.05.1980\t10:00\t01:00\tnul\tnul\t" + action127 + "\r\n"},
      {"1.5.1980 10:00 0:2147483647 nul nul ?7", "8.02.6066\t12:07\t1491308.02:07\tnul\tnul\t?7\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SchedulerDir dir;
    const std::string other = "3.5.1980 09:00 1:00 nul nul ?2\r\n";
    dir.Write("events.shd", c.line + "\r\n" + other);
    RunResult r = dir.Run();
    if (c.written.empty()) {
      EXPECT_EQ(r.exitCode, 2);
      EXPECT_EQ(r.out, Malformed(c.line + "\r\n") + kStamp + "?2\r\n");
      EXPECT_EQ(dir.Read("events.shd"), c.line + "\r\n3.05.1980\t10:00\t01:00\tnul\tnul\t?2\r\n");
    } else {
      EXPECT_EQ(r.exitCode, 7);
      EXPECT_EQ(r.out, kStamp + c.line.substr(c.line.find('?')) + "\r\n");
      EXPECT_EQ(dir.Read("events.shd"), c.written + other);
    }
  }
}

TEST(OwnChoices, TwoDigitYearIsTheMostOverdueAndRunsFirst) {
  struct Case {
    const char* line;
    const char* written;
  };
  const Case cases[] = {
      {"16.5.96 10:00 0:00 nul nul ?2", ";16.05.96\t10:00\t00:00\tnul\tnul\t?2\r\n"},
      {"16.5.96 10:00 1.00:00 nul nul ?2", "3.05.1980\t10:00\t1.00:00\tnul\tnul\t?2\r\n"},
      {"16.5.96 10:00 1.0.00:00 nul nul ?2", "16.05.1980\t10:00\t1.0.00:00\tnul\tnul\t?2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    SchedulerDir dir;
    const std::string first = "1.1.1980 00:00 1.00:00 nul nul ?1\r\n";
    dir.Write("events.shd", first + c.line + "\r\n");
    RunResult r = dir.Run();
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, kStamp + "?2\r\n");
    EXPECT_EQ(dir.Read("events.shd"), first + c.written);
  }
}

TEST(OwnChoices, RewrittenScheduleKeepsItsPermissionBits) {
  SKIP_ON_WINDOWS("Windows files have no permission bits to keep");
  // A group that may write the schedule is one root must be told to trust.
  RunOptions o;
  o.env["SCHED_TRUSTED_GROUP"] = std::to_string(getegid());
  for (unsigned mode : {0640u, 0660u, 0600u, 0604u}) {
    SCOPED_TRACE(mode);
    SchedulerDir dir;
    dir.Write("events.shd", kDue, mode);
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(dir.Mode("events.shd"), mode);
  }
}

#ifdef __linux__
// The new schedule takes the old one's place in one rename: the name
// events.shd is never deleted, so another process never finds it missing.
TEST(OwnChoices, ScheduleIsReplacedByOneRename) {
  SchedulerDir dir;
  dir.Write("events.shd",
            "3.5.1980 08:00 1:00 nul nul @one\r\n"
            "3.5.1980 08:30 1:00 nul nul @two\r\n"
            "3.5.1980 09:00 1:00 nul nul ?7\r\n");
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, dir.path().c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  RunResult r = dir.Run();
  EXPECT_EQ(r.exitCode, 7);

  int deleted = 0, movedAway = 0, movedIn = 0;
  alignas(struct inotify_event) char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      auto* e = reinterpret_cast<struct inotify_event*>(p);
      if (e->len > 0 && std::string(e->name) == "events.shd") {
        if (e->mask & IN_DELETE) ++deleted;
        if (e->mask & IN_MOVED_FROM) ++movedAway;
        if (e->mask & IN_MOVED_TO) ++movedIn;
      }
      p += sizeof(struct inotify_event) + e->len;
    }
  }
  close(fd);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(movedAway, 0);
  EXPECT_EQ(movedIn, 3);
  EXPECT_EQ(dir.Read("events.shd"),
            "3.05.1980\t10:00\t01:00\tnul\tnul\t@one\r\n"
            "3.05.1980\t09:30\t01:00\tnul\tnul\t@two\r\n"
            "3.05.1980\t10:00\t01:00\tnul\tnul\t?7\r\n");
}
#endif

// Every failure the console shows is in the log too, stamped, so a run
// whose console nobody reads leaves its failures where they are looked for.
TEST(Failures, AreLoggedAsTheConsoleShowsThem) {
  SchedulerDir dir;
  const std::string bad = "1.5.1980 10:00 1:00 nul\r\n";
  dir.Write("events.shd", bad + kDue);
  dir.MakeDirectory("events.tmp");
  dir.Write("events.tmp/inside", "x");
  RunResult r = dir.Run(LoggedRun());
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, Malformed(bad) + "Can't open events.tmp !\r\n");
  EXPECT_EQ(dir.Read("log.txt"), kStamp + Malformed(bad) + kStamp + "Can't open events.tmp !\r\n");
}

#ifndef _WIN32
// A symbolic link events.shd is refused, not replaced by a file of its own
// while its target keeps the old text (and, as root, never followed to
// rewrite a file elsewhere).
TEST(Failures, ScheduleThatIsASymbolicLinkIsRefused) {
  SKIP_ON_WINDOWS("links of this machine are files under wine");
  SchedulerDir dir;
  dir.Write("real.shd", kDue);
  ASSERT_EQ(symlink("real.shd", (dir / "events.shd").c_str()), 0);
  RunResult r = dir.Run(LoggedRun());
  const std::string message = "Can't open events.shd, a symbolic link !\r\n";
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_EQ(r.out, message);
  EXPECT_EQ(dir.Read("log.txt"), kStamp + message);
  EXPECT_EQ(dir.Read("real.shd"), kDue);
  char target[64] = {};
  EXPECT_EQ(readlink((dir / "events.shd").c_str(), target, sizeof target - 1), 8);
  EXPECT_FALSE(dir.Exists("events.tmp"));
}

// Rewritten by root, another user's schedule stays theirs: owner, group and bits.
TEST(OwnChoices, RewrittenScheduleKeepsItsOwnerAndGroup) {
  SKIP_ON_WINDOWS("Windows files have no owner to keep here");
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  SchedulerDir dir;
  dir.Write("events.shd", kDue, 0664);
  const uid_t user = 65534;  // nobody
  const gid_t group = 65534;  // nogroup
  ASSERT_EQ(chown((dir / "events.shd").c_str(), user, group), 0);
  RunOptions o;
  o.env["SCHED_TRUSTED_GROUP"] = "65534";  // root runs no schedule of nobody's but this group's
  RunResult r = dir.Run(o);
  EXPECT_EQ(r.exitCode, 7);
  EXPECT_EQ(dir.Read("events.shd"), kDueWritten);
  struct stat st;
  ASSERT_EQ(stat((dir / "events.shd").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}
#endif

#ifndef _WIN32
namespace {
// A record of this machine and boot naming a process id that no process
// holds: its file is stale.
std::string GoneHoldersRecord(const std::string& kindLine) {
  char host[256] = "?";
  gethostname(host, sizeof host);
  std::string boot = ReadFile("/proc/sys/kernel/random/boot_id");
  if (boot.rfind("<missing", 0) == 0) boot.clear();
  while (!boot.empty() && boot.back() == '\n') boot.pop_back();
  return kindLine + "\nhost " + std::string(host) + "\nboot " + boot + "\npid 4194303\nstart 1\nend\n";
}
}  // namespace

// A stale lock is broken in the breakers' turn, a lock on the directory that
// anyone who can read it may hold: held by another (here the test), the run
// gives up as its lock's own wait does, and a stop signal ends it sooner.
TEST(Failures, TurnHeldByAnotherEndsTheRunWithinTheLockWait) {
  SKIP_ON_WINDOWS("the turn there is a lock on a file of wine's, which this test cannot hold");
  const std::string stale = GoneHoldersRecord("sched lock");
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "SIGTERM while it waits" : "no signal");
    SchedulerDir dir;
    dir.Write("events.shd", kDue);
    dir.Write("events.lck", stale);
    int turn = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(turn, LOCK_EX), 0);
    RunOptions o = LoggedRun();
    o.timeoutSeconds = 60;  // the lock's wait is 30 s
    if (stop) o.whileRunning = [](pid_t pid) {
      usleep(300 * 1000);
      kill(pid, SIGTERM);
    };
    auto begin = std::chrono::steady_clock::now();
    RunResult r = dir.Run(o);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    close(turn);
    EXPECT_EQ(r.exitCode, 255);
    // A signal before the cycle began stops it there, as well.
    if (!stop || r.out != kStamp + "Stopped by signal 15!\r\n") {
      EXPECT_EQ(r.out, "Can't lock events.shd !\r\n");
    }
    // Well short of the lock's 30 s: the signal ended the wait.
    if (stop) {
      EXPECT_LT(seconds, 20);
    }
    EXPECT_EQ(dir.Read("events.shd"), kDue);
    EXPECT_EQ(dir.Read("events.lck"), stale);
    EXPECT_FALSE(dir.Exists("events.tmp"));
  }
}

// Stale semaphores meet a breakers' turn someone keeps: the run waits for
// it once, then tries each later break once, and goes on to the entry that
// needs none. Waiting each try out would hold the run some ten minutes.
TEST(Failures, TurnHeldByAnotherIsWaitedForOnceARun) {
  SKIP_ON_WINDOWS("the turn there is a lock on a file of wine's, which this test cannot hold");
  const std::string stale = GoneHoldersRecord("sched semaphore");
  const std::string schedule =
      "3.5.1980 09:00 1:00 a.sem nul !echo a >>ran\r\n"
      "3.5.1980 09:01 1:00 b.sem nul !echo b >>ran\r\n"
      "3.5.1980 09:02 00:00 nul nul !echo c >>ran\r\n";
  SchedulerDir dir;
  dir.Write("events.shd", schedule);
  dir.Write("a.sem", stale);
  dir.Write("b.sem", stale);
  int turn = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(turn, LOCK_EX), 0);
  RunOptions o;
  o.timeoutSeconds = 90;  // one wait of 30 s
  auto begin = std::chrono::steady_clock::now();
  RunResult r = dir.Run(o);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  close(turn);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  EXPECT_LT(seconds, 60);
  EXPECT_EQ(dir.Read("ran"), "c\n");
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = r.out.find(what); at != std::string::npos; at = r.out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Passing over"), 2) << r.out;
  EXPECT_EQ(count("Can't create semaphore a.sem!"), count("Breaking stale semaphore a.sem"));
  EXPECT_EQ(dir.Read("a.sem"), stale);
  EXPECT_EQ(dir.Read("b.sem"), stale);
  EXPECT_EQ(dir.Read("events.shd"), schedule.substr(0, schedule.rfind("3.5")) +
                                        ";3.05.1980\t09:02\t00:00\tnul\tnul\t!echo c >>ran\r\n");
}
#endif

#ifdef __linux__
// The disk fills up during a waited action: the action has run, and its
// commit, made ready before it, needs no new space, so the next run does
// not run it again.
TEST(Failures, DiskFullAfterAWaitedActionCostsNoSecondRun) {
  SKIP_ON_WINDOWS("a small disk of its own needs a Linux mount");
  SchedulerDir dir;
  const std::string program = dir.Read(ProgramName("sched"));
  if (mount("sched-test", dir.path().c_str(), "tmpfs", 0, ("size=" + std::to_string(program.size() + 65536)).c_str()) !=
      0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};
  dir.Write(ProgramName("sched"), program, 0755);
  // It runs, notes that it ran, then fills the disk to its last block.
  const std::string action = "!echo ran >>runs && cat /dev/zero >fill 2>/dev/null || true";
  const std::string line = "1.5.1980 09:00 1.00:00 nul nul " + action + "\r\n";
  const std::string written = "4.05.1980\t09:00\t1.00:00\tnul\tnul\t" + action + "\r\n";
  dir.Write("events.shd", line);
  RunResult r = dir.Run();
  EXPECT_EQ(r.out, kStamp + action + "\r\n");
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_TRUE(dir.Exists("fill"));
  EXPECT_EQ(dir.Read("runs"), "ran\n");
  EXPECT_EQ(dir.Read("events.shd"), written);
  RunResult next = dir.Run();  // the disk still full
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(next.out, "");
  EXPECT_EQ(dir.Read("runs"), "ran\n");
  EXPECT_FALSE(dir.Exists("events.tmp"));
  EXPECT_FALSE(dir.Exists("events.lck"));
}
#endif
