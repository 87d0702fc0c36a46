#include <gtest/gtest.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/fault.h"
#include "os/files.h"
#include "os/process.h"
#include "os/test_hooks.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

// How RenameNoReplace is made to go: natively, by link and unlink as on
// file systems without a no-replace rename, or by an exclusive create and a
// replacing rename where there are no hard links either (smbnetfs).
enum class Path { Native, Fallback, NoLinks };
constexpr Path kPaths[] = {Path::Native, Path::Fallback, Path::NoLinks};

void Prepare(Path path, bool persistent = false) {
  os::ClearFaults();
  if (path != Path::Native) os::FailCall(os::Op::Rename, 1, EINVAL, persistent);
  if (path == Path::NoLinks) os::FailCall(os::Op::Link, 1, EPERM, persistent);
}

const char* Name(Path path) {
  return path == Path::Native ? "native" : path == Path::Fallback ? "fallback" : "nolinks";
}

TEST(RenameNoReplace, NeverReplaces) {
  for (Path path : kPaths) {
    SCOPED_TRACE(Name(path));
    TempDir dir;
    WriteFile(dir / "from", "new");
    WriteFile(dir / "to", "old");
    Prepare(path);
    errno = 0;
    EXPECT_EQ(os::RenameNoReplace((dir / "from").c_str(), (dir / "to").c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(os::CallsSeen(os::Op::Link), path == Path::Native ? 0 : 1);
    os::ClearFaults();
    EXPECT_EQ(ReadFile(dir / "from"), "new");
    EXPECT_EQ(ReadFile(dir / "to"), "old");
    EXPECT_EQ(ListDirectory(dir.path()), (std::set<std::string>{"from", "to"}));
  }
  // A link that fails for any reason onto a name that is there: it was
  // taken (sshfs says EPERM for that), never "unsupported".
  TempDir dir;
  WriteFile(dir / "from", "new");
  WriteFile(dir / "to", "old");
  Prepare(Path::Fallback);
  os::FailCall(os::Op::Link, 1, EPERM);
  EXPECT_EQ(os::RenameNoReplace((dir / "from").c_str(), (dir / "to").c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  os::ClearFaults();
  EXPECT_EQ(ReadFile(dir / "to"), "old");
}

TEST(RenameNoReplace, RenamesOntoAFreeName) {
  for (Path path : kPaths) {
    SCOPED_TRACE(Name(path));
    TempDir dir;
    WriteFile(dir / "from", "new");
    Prepare(path);
    EXPECT_EQ(os::RenameNoReplace((dir / "from").c_str(), (dir / "to").c_str()), 0);
    os::ClearFaults();
    EXPECT_EQ(ReadFile(dir / "to"), "new");
    EXPECT_EQ(ListDirectory(dir.path()), std::set<std::string>{"to"});
  }
}

TEST(RenameNoReplace, FailuresChangeNothing) {
  struct Case {
    const char* what;
    os::Op op;
    int error;
  };
  // Only "not supported here" may take the fallback: any other failure of
  // the rename, or a failed link, is the answer.
  const Case cases[] = {
      {"rename fails otherwise", os::Op::Rename, EXDEV},
      {"link fails", os::Op::Link, EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "from", "new");
    Prepare(c.op == os::Op::Link ? Path::Fallback : Path::Native);
    os::FailCall(c.op, 1, c.error);
    errno = 0;
    EXPECT_EQ(os::RenameNoReplace((dir / "from").c_str(), (dir / "to").c_str()), -1);
    EXPECT_EQ(errno, c.error);
    os::ClearFaults();
    EXPECT_EQ(ListDirectory(dir.path()), std::set<std::string>{"from"});
  }
}

// A file that another process has open is neither removed nor replaced on
// SMB (smbnetfs: EBUSY; EEXIST for a rename over a file open on another
// machine): that is waited out, any other failure is the answer at once,
// and a file that stays busy is given up in the end.
TEST(BusyFiles, TriedAgainWhileAnotherHasThemOpen) {
  struct Case {
    const char* what;
    os::Op op;
    int error;
    bool persistent;
    int calls;  // made in all
    bool done;
  };
  const Case cases[] = {
      {"removal, busy for a moment", os::Op::Remove, EBUSY, false, 2, true},
      {"replace, busy for a moment", os::Op::Rename, EBUSY, false, 2, true},
      {"replace, open on another machine", os::Op::Rename, EEXIST, false, 2, true},
      {"removal fails otherwise", os::Op::Remove, EIO, false, 1, false},
      {"replace fails otherwise", os::Op::Rename, EIO, false, 1, false},
      {"replace, busy for good", os::Op::Rename, EBUSY, true, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteFile(dir / "from", "new");
    WriteFile(dir / "to", "old");
    os::ClearFaults();
    os::FailCall(c.op, 1, c.error, c.persistent);
    errno = 0;
    int r = c.op == os::Op::Remove ? os::RemoveFile((dir / "to").c_str())
                                   : os::ReplaceFile((dir / "from").c_str(), (dir / "to").c_str());
    EXPECT_EQ(r, c.done ? 0 : -1);
    if (!c.done) {
      EXPECT_EQ(errno, c.error);
    }
    EXPECT_EQ(os::CallsSeen(c.op), c.calls);
    os::ClearFaults();
    std::set<std::string> left = !c.done ? std::set<std::string>{"from", "to"}
                                 : c.op == os::Op::Remove ? std::set<std::string>{"from"}
                                                          : std::set<std::string>{"to"};
    EXPECT_EQ(ListDirectory(dir.path()), left);
    if (c.done && c.op == os::Op::Rename) {
      EXPECT_EQ(ReadFile(dir / "to"), "new");
    }
  }
}

// The race: processes of this test binary each rename a file of their own
// onto one name per round, all starting a round together.
constexpr int kRacers = 8;
constexpr int kRounds = 200;
constexpr char kRacerVariable[] = "SCHED_TEST_RENAME_RACER";

struct Arena {
  std::atomic<int> arrived[kRounds];
  std::atomic<int> winners[kRounds];
  std::atomic<int> winner[kRounds];
};
static_assert(std::atomic<int>::is_always_lock_free, "the arena is shared between processes");

Arena* MapArena(const std::string& file) {
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  void* p = mmap(nullptr, sizeof(Arena), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<Arena*>(p);
}

// Waits for every racer to reach round r; false after a while, when some
// racer has died.
bool Barrier(Arena* arena, int r) {
  arena->arrived[r].fetch_add(1);
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (arena->arrived[r].load() < kRacers) {
    sched_yield();
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 10) return false;
  }
  return true;
}

// One racer; its exit code says what went wrong first (0: nothing). A racer
// that went wrong goes on meeting the others at every round, so none waits in vain.
int Race(const std::string& dir, int index, Path path) {
  Arena* arena = MapArena(dir + "/arena");
  if (!arena) return 10;
  Prepare(path, true);
  int failure = 0;
  for (int r = 0; r < kRounds; ++r) {
    std::string mine = dir + "/t" + std::to_string(index) + "." + std::to_string(r);
    std::string target = dir + "/win." + std::to_string(r);
    if (failure == 0) {
      os::Handle h = os::CreateExclusive(mine.c_str());
      std::string id = std::to_string(index);
      if (h == os::kNoHandle) failure = 11;
      else if (os::WriteBytes(h, id.data(), id.size()) != static_cast<ssize_t>(id.size()) || os::CloseFile(h) != 0)
        failure = 12;
    }
    if (!Barrier(arena, r)) return 16;
    if (failure != 0) continue;
    if (os::RenameNoReplace(mine.c_str(), target.c_str()) == 0) {
      arena->winners[r].fetch_add(1);
      arena->winner[r].store(index);
      if (os::Exists(mine.c_str())) failure = 13;
    } else if (errno != EEXIST) {
      failure = 14;
    } else if (!os::Exists(mine.c_str())) {
      failure = 15;
    } else {
      os::RemoveFile(mine.c_str());
    }
  }
  return failure;
}

// A process started as a racer races before the tests are even listed.
const bool g_isRacer = [] {
  const char* setting = getenv(kRacerVariable);  // "dir|index|path"
  if (!setting) return false;
  std::string s = setting;
  size_t a = s.find('|'), b = s.rfind('|');
  if (a == std::string::npos || b == a) _exit(9);
  _exit(Race(s.substr(0, a), atoi(s.substr(a + 1, b - a - 1).c_str()),
             s.substr(b + 1) == "fallback" ? Path::Fallback
             : s.substr(b + 1) == "nolinks" ? Path::NoLinks
                                            : Path::Native));
}();

std::string OwnExecutable() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  return buf;
}

TEST(RenameNoReplace, OneWinnerPerRoundAmongProcesses) {
  std::string exe = OwnExecutable();
  ASSERT_FALSE(exe.empty());
  for (Path path : kPaths) {
    SCOPED_TRACE(Name(path));
    TempDir dir;
    WriteFile(dir / "arena", std::string(sizeof(Arena), '\0'));
    Arena* arena = MapArena(dir / "arena");
    ASSERT_NE(arena, nullptr);

    std::vector<pid_t> pids;
    for (int i = 0; i < kRacers; ++i) {
      std::vector<std::string> envStrings;
      for (char** e = environ; *e; ++e) envStrings.push_back(*e);
      envStrings.push_back(std::string(kRacerVariable) + "=" + dir.path() + "|" + std::to_string(i) + "|" + Name(path));
      std::vector<char*> envp;
      for (auto& s : envStrings) envp.push_back(s.data());
      envp.push_back(nullptr);
      char* argv[] = {exe.data(), nullptr};
      pid_t pid;
      ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "racer status " << status;
    }

    std::set<std::string> expected = {"arena"};
    for (int r = 0; r < kRounds; ++r) {
      std::string target = "win." + std::to_string(r);
      expected.insert(target);
      EXPECT_EQ(arena->winners[r].load(), 1) << "round " << r;
      EXPECT_EQ(ReadFile(dir / target), std::to_string(arena->winner[r].load())) << "round " << r;
    }
    EXPECT_EQ(ListDirectory(dir.path()), expected);  // no racer's own file left behind
    munmap(arena, sizeof(Arena));
  }
}

// Every file the scheduler opens is close-on-exec: a started program sees
// none of them among its descriptors.
TEST(StartProgram, InheritsNoFileTheSchedulerOpened) {
  TempDir dir;
  WriteFile(dir / "existing.x", "");
  os::Handle existing = os::OpenExisting((dir / "existing.x").c_str());
  os::Handle created = os::CreateExclusive((dir / "created.x").c_str());
  os::Handle log = os::OpenLog((dir / "log.x").c_str());
  ASSERT_NE(existing, os::kNoHandle);
  ASSERT_NE(created, os::kNoHandle);
  ASSERT_NE(log, os::kNoHandle);
  // Opened without close-on-exec, so the listing is shown to see inherited files.
  int leaked = open((dir / "leaked.x").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(leaked, 0);

  std::string command = "ls -l /proc/$$/fd/ >'" + (dir / "listing") + "'";
  char* words[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), command.data(), nullptr};
  EXPECT_EQ(os::StartProgram(os::StartMode::Wait, "/bin/sh", words, false), 0);
  std::string listing = ReadFile(dir / "listing");
  EXPECT_NE(listing.find("leaked.x"), std::string::npos) << listing;
  for (const char* name : {"existing.x", "created.x", "log.x"}) EXPECT_EQ(listing.find(name), std::string::npos) << name;

  close(leaked);
  os::CloseFile(existing);
  os::CloseFile(created);
  os::CloseFile(log);
}

// A link is read as itself: its owner and the name it holds, as written;
// anything else is no link.
TEST(ReadLink, TellsTheLinksOwnerAndTheNameItHolds) {
  TempDir dir;
  WriteFile(dir / "file", "");
  ASSERT_EQ(symlink("file", (dir / "relative").c_str()), 0);
  ASSERT_EQ(symlink("/no/such/place", (dir / "dangling").c_str()), 0);
  unsigned owner = 4242;
  char target[64];
  ASSERT_EQ(os::ReadLink((dir / "relative").c_str(), &owner, target, sizeof target), 0);
  EXPECT_STREQ(target, "file");
  EXPECT_EQ(owner, static_cast<unsigned>(geteuid()));
  ASSERT_EQ(os::ReadLink((dir / "dangling").c_str(), &owner, target, sizeof target), 0);
  EXPECT_STREQ(target, "/no/such/place");
  EXPECT_EQ(os::ReadLink((dir / "dangling").c_str(), &owner, target, 5), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(os::ReadLink((dir / "file").c_str(), &owner, target, sizeof target), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(os::ReadLink((dir / "missing").c_str(), &owner, target, sizeof target), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

// A lock record must never be seen empty or cut, nor be left half-made by a
// writer that fails: written unnamed then named, or (where the file system
// has no unnamed files, as NFS and GlusterFS) under a name of its own then
// linked. Where there are no hard links either (smbnetfs), it is created
// and then written, and still never left half-made by a failing writer.
TEST(CreateWhole, AppearsWithAllItsBytesOrNotAtAll) {
  enum Way { Unnamed, Linked, Plain };
  for (Way way : {Unnamed, Linked, Plain}) {
    SCOPED_TRACE(way == Unnamed ? "unnamed" : way == Linked ? "linked" : "no links");
    TempDir dir;
    std::string name = dir / "lock";
    os::ClearFaults();
    auto create = [&](const std::string& path, const char* bytes, bool flush = false) {
      if (way != Unnamed) os::FailCall(os::Op::Create, 1, EOPNOTSUPP);
      if (way == Plain) os::FailCall(os::Op::Link, 1, EPERM);
      return os::CreateWhole(path.c_str(), bytes, strlen(bytes), 0640, flush);
    };
    ASSERT_EQ(create(name, "record\n"), 0);
    EXPECT_EQ(ReadFile(name), "record\n");
    EXPECT_EQ(ListDirectory(dir.path()), std::set<std::string>{"lock"});

    errno = 0;
    EXPECT_EQ(create(name, "other\n"), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFile(name), "record\n");

    std::string fresh = dir / "fresh";
    // Without links, the bytes are written under the name of its own first,
    // then again under the name: the second time is the one that counts.
    int nth = way == Plain ? 2 : 1;
    os::ShortenCall(os::Op::Write, nth);
    EXPECT_EQ(create(fresh, "record\n"), -1);
    os::FailCall(os::Op::Create, 1, EACCES);
    errno = 0;
    EXPECT_EQ(os::CreateWhole(fresh.c_str(), "record\n", 7, 0640), -1);
    EXPECT_EQ(errno, EACCES);
    // Asked to, it is flushed before it has the name, or not made at all.
    os::FailCall(os::Op::Sync, nth, EIO);
    EXPECT_EQ(create(fresh, "record\n", true), -1);
    os::ClearFaults();
    // Nothing half-made under the name, and no private name left behind.
    EXPECT_EQ(ListDirectory(dir.path()), std::set<std::string>{"lock"});
    ASSERT_EQ(create(fresh, "record\n", true), 0);
    EXPECT_EQ(os::CallsSeen(os::Op::Sync), nth);
    EXPECT_EQ(ReadFile(fresh), "record\n");
  }
}

// Breakers of a stale commit lock take turns through it.
TEST(LockDirectory, OneTurnAtATime) {
  TempDir dir;
  os::ClearFaults();
  os::Handle turn = os::LockDirectory(dir.path().c_str(), os::MonotonicMilliseconds());
  ASSERT_NE(turn, os::kNoHandle);
  int other = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  os::CloseFile(turn);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  EXPECT_EQ(os::LockDirectory((dir / "missing").c_str(), os::MonotonicMilliseconds()), os::kNoHandle);
  EXPECT_NE(errno, ETIMEDOUT);
}

// A turn that someone else keeps (any reader of the directory can) is
// waited for until the deadline, or until a stop signal, and no longer.
TEST(LockDirectory, GivesUpAtTheDeadlineOrAStopSignal) {
  TempDir dir;
  os::ClearFaults();
  int other = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_EQ(os::LockDirectory(dir.path().c_str(), os::MonotonicMilliseconds() + 30), os::kNoHandle);
  EXPECT_EQ(errno, ETIMEDOUT);
  os::CatchStopSignals();
  raise(SIGTERM);
  EXPECT_EQ(os::LockDirectory(dir.path().c_str(), INT64_MAX), os::kNoHandle);
  EXPECT_EQ(errno, ETIMEDOUT);
  os::CatchStopSignals();  // forgets the signal
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
  close(other);
}
