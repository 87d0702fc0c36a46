// Every failure path of a run, reached by failing the N-th call to one
// system operation for every N the fault-free run makes. After each run the
// schedule must be one whole version, line by line, and the console must
// tell the truth: a run that fails says why in exactly one message, and an
// entry shown as run either was committed or its action really ran.
#include "cycle/cycle.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/console.h"
#include "os/environment.h"
#include "os/fault.h"
#include "os/process.h"
#include "os/test_hooks.h"
#include "support/scheduler_in_process.h"
#include "support/temp_dir.h"

namespace {

using os::Op;

// Sunday 10 March 2024, 12:00:00.
os::DateTime Frozen() { return os::DateTime{2024, 3, 10, 0, 12, 0, 0, 0}; }
const char kStamp[] = "10.03.124 12:00:00  ";
constexpr int kQuestionCode = 7;

// One line of a fixture; an entry's line has an action.
struct Line {
  const char* before;  // as the fixture has it
  const char* after;   // once its change is committed (entries only)
  const char* action = nullptr;       // the action text the event line shows
  const char* trace = nullptr;        // the file its action leaves
  const char* cantExecute = nullptr;  // the report of a failed start; nullptr where the mode reports none
  bool waited = false;
};

struct Fixture {
  const char* name;
  std::vector<Line> lines;
  std::vector<const char*> semaphores;
};

// The actions, each leaving a file: the system's own programs and
// interpreter, found along PATH.
#ifdef _WIN32
#define TOUCH_A "cmd /c type nul >ran-a"
#define TOUCH_D "cmd /c type nul >ran-d"
#define TOUCH_NAME "cmd"
#define ECHO_B "echo b>>ran-b"
#define ECHOED_B "b\r\n"
#else
#define TOUCH_A "touch ran-a"
#define TOUCH_D "touch ran-d"
#define TOUCH_NAME "touch"
#define ECHO_B "echo b >>ran-b"
#define ECHOED_B "b\n"
#endif

// Comments, a malformed line, an overdue hourly entry with a semaphore, a
// one-shot shell entry with bare LF and blanks, and a '?' entry with a
// pattern condition and no line end. They run in this order, the '?' entry
// ending the first invocation; a second one finds nothing due.
Fixture Cycles() {
  return {"cycles",
          {
              {"; hourly pack, daily report\r\n", nullptr},
              {"1.03.2024\t10:00\t01:00\ta.sem\tnul\t@" TOUCH_A "\r\n",
               "10.03.2024\t13:00\t01:00\ta.sem\tnul\t@" TOUCH_A "\r\n", "@" TOUCH_A, "ran-a",
               "Can't execute " TOUCH_NAME "!\r\n", true},
              {"# then a line that is no entry:\r\n", nullptr},
              {"pack everything\r\n", nullptr},
              // The interpreter's failure to start is silent by design.
              {"5.03.2024 08:00 0:00 nul nul !" ECHO_B "\n",
               ";5.03.2024\t08:00\t00:00\tnul\tnul\t!" ECHO_B "\r\n", "!" ECHO_B, "ran-b", nullptr, true},
              {"10.03.2024 11:00 0:00 nul none*.flag ?7", ";10.03.2024\t11:00\t00:00\tnul\tnone*.flag\t?7\r\n", "?7"},
          },
          {"a.sem"}};
}

// A detached action with a semaphore: a watcher thread starts it and
// deletes the semaphore while the main thread goes on.
Fixture Watched() {
  return {"watched",
          {
              {"; detached, released by its watcher\r\n", nullptr},
              {"9.03.2024 12:00 1.00:00 d.sem nul ^" TOUCH_D "\r\n",
               "11.03.2024\t12:00\t1.00:00\td.sem\tnul\t^" TOUCH_D "\r\n", "^" TOUCH_D, "ran-d",
               "Can't execute " TOUCH_NAME "!\r\n", false},
          },
          {"d.sem"}};
}

std::vector<std::string> Version(const Fixture& f, bool changed) {
  std::vector<std::string> lines;
  for (const Line& l : f.lines) lines.push_back(changed && l.after ? l.after : l.before);
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l;
  return s;
}

const char* const kFailureMessages[] = {
    "Can't find own directory !\r\n", "Can't open events.shd !\r\n",  "Can't read events.shd !\r\n",
    "Can't open events.tmp !\r\n",    "ERROR! Disk full! :-(\r\n",    "Can't write events.tmp !\r\n",
    "Can't replace events.shd !\r\n", "Can't lock events.shd !\r\n",
    "Can't give events.tmp the permissions of events.shd !\r\n", "Can't open events.lck !\r\n",
    "Not running events.shd as root: ",
};

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Fault {
  Op op;
  int nth;        // 0: none
  int error;      // 0: a short read or write
  bool persistent;
};

const char* OpName(Op op) {
  static const char* const names[] = {"Open", "Create", "Read",   "Write", "Sync",  "Close", "Stat",
                                      "List", "Remove", "Rename", "Link",  "Chdir", "Spawn"};
  static_assert(sizeof names / sizeof names[0] == static_cast<size_t>(Op::kCount));
  return names[static_cast<int>(op)];
}

std::string Describe(const Fault& f) {
  if (f.nth == 0) return "no fault";
  return std::string(OpName(f.op)) + " call " + std::to_string(f.nth) +
         (f.error == 0 ? " short" : " fails with errno " + std::to_string(f.error)) +
         (f.persistent ? " from then on" : "");
}

struct Outcome {
  std::vector<int> codes;  // per invocation
  std::string console;     // both streams
  std::vector<int> calls;  // per operation
  int startsFailed = 0;    // by the system, not by the plan
};

// Runs the scheduler in `home` as a calling batch file would: again after
// the '?' entry's code, until it ends with 0 or 255.
Outcome RunLikeABatch(const TempDir& home, const Fault& fault) {
  os::ClearFaults();
  Outcome o;
  auto arm = [&] {
    if (fault.nth == 0) return;
    if (fault.error == 0) os::ShortenCall(fault.op, fault.nth, fault.persistent);
    else os::FailCall(fault.op, fault.nth, fault.error, fault.persistent);
  };
  // Counted before a watcher still at work is waited for.
  auto count = [&] {
    for (int op = 0; op < static_cast<int>(Op::kCount); ++op) o.calls.push_back(os::CallsSeen(static_cast<Op>(op)));
  };
  // A cycle that stalls (a semaphore that cannot get its record on a full
  // disk) pauses; what it comes to is the same without the pauses.
  os::SetSleeperForTest([](int) {});
  InProcessRun run = RunInProcess(home.path(), Frozen, kQuestionCode, arm, count);
  os::SetSleeperForTest(nullptr);
  o.startsFailed = os::StartsFailed();
  os::ClearFaults();
  if (run.codes.back() < 0) ADD_FAILURE() << "cannot go back to the test's directory";
  o.codes = run.codes;
  o.console = run.console;
  return o;
}

void Prepare(const TempDir& home, const Fixture& f) {
  for (const std::string& name : ListDirectory(home.path())) unlink((home / name).c_str());
  WriteFile(home / "sched", "", 0755);  // the home is where this file stands
  WriteFile(home / "events.shd", Join(Version(f, false)));
}

// The fixture laid out afresh and run. A run in which the system itself
// failed to start a program (wine does, now and then, on a busy machine)
// shows the machine, not the scheduler: it is laid out and run again.
Outcome RunAfresh(const TempDir& home, const Fixture& f, const Fault& fault) {
  constexpr int kMostRuns = 3;
  for (int runs = 1;; ++runs) {
    Prepare(home, f);
    Outcome o = RunLikeABatch(home, fault);
    if (o.startsFailed == 0) return o;
    if (runs == kMostRuns) {
      ADD_FAILURE() << f.name << ": " << Describe(fault) << ": the system failed to start a program in each of "
                    << kMostRuns << " runs";
      return o;
    }
  }
}

bool IsSemaphoreTemporary(const std::string& name) { return name.rfind("(zt", 0) == 0; }

// Everything that must hold after any run, whatever failed.
void CheckRun(const TempDir& home, const Fixture& f, const Fault& fault, const Outcome& o) {
  SCOPED_TRACE(std::string(f.name) + ": " + Describe(fault) + "\nconsole:\n" + o.console);
  int last = o.codes.back();
  bool failed = last == 255;
  for (size_t i = 0; i < o.codes.size(); ++i) {
    int c = o.codes[i];
    EXPECT_TRUE(c == 0 || c == kQuestionCode || c == 255) << "exit code " << c;
    if (i + 1 < o.codes.size()) {
      EXPECT_EQ(c, kQuestionCode);
    }
  }
  int messages = 0;
  for (const char* m : kFailureMessages) messages += Occurrences(o.console, m);
  EXPECT_EQ(messages, failed ? 1 : 0) << "failure messages for exit code " << last;
  // The run's own lock is never taken for somebody else's.
  EXPECT_EQ(Occurrences(o.console, "Breaking stale lock"), 0);

  // One whole version: every line its old or its new form, none lost,
  // doubled or cut.
  ASSERT_TRUE(FileExists(home / "events.shd"));
  std::vector<std::string> now = SplitLines(ReadFile(home / "events.shd"));
  std::vector<std::string> before = Version(f, false), after = Version(f, true);
  ASSERT_EQ(now.size(), before.size()) << ReadFile(home / "events.shd");
  for (size_t i = 0; i < now.size(); ++i) {
    EXPECT_TRUE(now[i] == before[i] || now[i] == after[i]) << "line " << i << ": " << now[i];
  }
  // A fault the run got over changes nothing in the outcome.
  if (!failed && !fault.persistent) {
    EXPECT_EQ(now, after);
  }

  // Shown as run but not committed: only a waited action whose commit after
  // it failed and so ended the run (it runs again next time: at least once).
  std::vector<size_t> pending;
  for (size_t i = 0; i < f.lines.size(); ++i) {
    const Line& e = f.lines[i];
    if (!e.action) continue;
    SCOPED_TRACE(e.action);
    bool committed = now[i] == e.after;
    int reported = Occurrences(o.console, std::string(kStamp) + e.action + "\r\n");
    EXPECT_LE(reported, 1);
    if (committed) {
      EXPECT_EQ(reported, 1) << "committed as done, never shown";
    }
    if (e.trace) {
      bool ran = FileExists(home / e.trace);
      EXPECT_TRUE(!ran || reported) << "ran unreported";
      // Where a failed start is silent (the interpreter, a watcher's
      // program) only the fault tells it.
      bool startFailed = e.cantExecute && Occurrences(o.console, e.cantExecute) > 0;
      if ((!e.cantExecute || !e.waited) && fault.op == Op::Spawn) startFailed = true;
      if (reported && !startFailed) {
        EXPECT_TRUE(ran) << "shown as run, but did not run";
      }
    }
    if (reported && !committed) {
      EXPECT_TRUE(e.waited);
      EXPECT_TRUE(failed);
      pending.push_back(i);
    }
  }

  // Nothing else stays behind, but what a failed deletion or a failed
  // commit must leave.
  bool removalsFail = fault.op == Op::Remove && fault.persistent;
  for (const std::string& n : ListDirectory(home.path())) {
    if (n == "events.shd" || n == "sched" || n == "log.txt" || removalsFail) continue;
    bool trace = false, semaphore = false;
    for (const Line& l : f.lines) trace = trace || (l.trace && n == l.trace);
    for (const char* sem : f.semaphores) semaphore = semaphore || n == sem;
    if (trace) continue;
    if (n == "events.lck") {
      // A release that could not read back or delete the lock: it names
      // this process, so any later run breaks it at once.
      EXPECT_TRUE(fault.op == Op::Open || fault.op == Op::Read || fault.op == Op::Remove) << "events.lck left";
      std::string record = ReadFile(home / n);
      EXPECT_NE(record.find("\npid " + std::to_string(getpid()) + "\n"), std::string::npos) << record;
    } else if (n == "events.tmp") {
      // Built whole: the change of a waited action whose commit after it
      // failed, or any change once the lock was no longer known to be ours
      // (the name may be the new holder's then).
      EXPECT_TRUE(failed) << "events.tmp left";
      bool lockLost = Occurrences(o.console, "Can't lock events.shd !\r\n") > 0;
      if (!fault.persistent) {
        std::vector<std::string> tmp = SplitLines(ReadFile(home / n));
        ASSERT_EQ(tmp.size(), before.size()) << ReadFile(home / n);
        bool holdsPending = false;
        for (size_t i = 0; i < tmp.size(); ++i) {
          EXPECT_TRUE(tmp[i] == before[i] || tmp[i] == after[i]) << "events.tmp line " << i << ": " << tmp[i];
          for (size_t p : pending) holdsPending = holdsPending || (i == p && tmp[i] == after[i]);
        }
        EXPECT_TRUE(holdsPending || lockLost) << "events.tmp holds no pending change";
      }
    } else if (semaphore) {
      // Only a failed deletion leaves it: a run that fails gives it up.
      EXPECT_TRUE(fault.op == Op::Remove) << n << " left behind";
    } else {
      EXPECT_TRUE(IsSemaphoreTemporary(n) && fault.op == Op::Remove) << n << " left behind";
    }
  }
}

// Each operation fails with an error it really gives; reads and writes
// also come up short. EEXIST from a create and EINVAL from a rename take
// other paths (a name taken, no native no-replace rename).
struct Failure {
  Op op;
  int error;  // 0: short
};
const Failure kOnce[] = {
    {Op::Open, EIO},      {Op::Open, ENOENT}, {Op::Create, EIO},   {Op::Create, EEXIST}, {Op::Read, EIO},
    {Op::Read, 0},        {Op::Write, ENOSPC}, {Op::Write, 0},     {Op::Sync, EIO},
    {Op::Close, EIO},     {Op::Stat, EACCES}, {Op::List, EACCES},  {Op::Remove, EIO},    {Op::Rename, EIO},
    {Op::Rename, EINVAL}, {Op::Link, EIO},    {Op::Chdir, EACCES}, {Op::Spawn, EAGAIN},
};
// From the N-th call on: a disk that fills up, a file system that stops
// flushing, closing, deleting or answering; programs that cannot start.
// (Failing creates, renames, opens or reads for good only waits out the
// lock and stall bounds on the way to the same ends.)
const Failure kFromThenOn[] = {
    {Op::Write, ENOSPC}, {Op::Write, 0}, {Op::Sync, EIO},   {Op::Close, EIO},
    {Op::Stat, EACCES},  {Op::Remove, EIO}, {Op::Spawn, EAGAIN}, {Op::Chdir, EACCES},
};

constexpr int kMostCallsTried = 40;  // per operation, to bound the run time

template <size_t kCount>
void EveryCall(const Fixture& f, const Failure (&failures)[kCount], bool persistent) {
  TempDir home;
  Fault none{Op::Open, 0, 0, false};
  Outcome clean = RunAfresh(home, f, none);
  CheckRun(home, f, none, clean);
  for (const Failure& failure : failures) {
    int calls = clean.calls[static_cast<size_t>(failure.op)];
    if (calls > kMostCallsTried) calls = kMostCallsTried;
    for (int n = 1; n <= calls; ++n) {
      Fault fault{failure.op, n, failure.error, persistent};
      CheckRun(home, f, fault, RunAfresh(home, f, fault));
    }
  }
}

class CycleFaults : public ::testing::Test {
 protected:
  void TearDown() override { os::ClearFaults(); }
};

}  // namespace

TEST_F(CycleFaults, CleanRunIsTheBaseline) {
  TempDir home;
  Fixture f = Cycles();
  Fault none{Op::Open, 0, 0, false};
  Outcome o = RunAfresh(home, f, none);
  EXPECT_EQ(o.codes, (std::vector<int>{kQuestionCode, 0}));
  const std::string malformed = "ERROR in events.shd in string:\r\npack everything\r\n\r\n";
  EXPECT_EQ(o.console, malformed + kStamp + "@" TOUCH_A "\r\n" + malformed + kStamp + "!" ECHO_B "\r\n" +
                           malformed + kStamp + "?7\r\n" + malformed);
  EXPECT_EQ(ReadFile(home / "events.shd"), Join(Version(f, true)));
  EXPECT_EQ(ReadFile(home / "ran-b"), ECHOED_B);
  EXPECT_TRUE(FileExists(home / "ran-a"));
  // The loops below are only as good as the calls they reach.
  for (Op op : {Op::Open, Op::Create, Op::Read, Op::Write, Op::Sync, Op::Close, Op::Stat, Op::List, Op::Remove,
                Op::Rename, Op::Chdir, Op::Spawn})
    EXPECT_GT(o.calls[static_cast<size_t>(op)], 0) << OpName(op);
  CheckRun(home, f, none, o);
}

TEST_F(CycleFaults, EveryCallFailsOnce) { EveryCall(Cycles(), kOnce, false); }

TEST_F(CycleFaults, EveryCallFailsFromThenOn) { EveryCall(Cycles(), kFromThenOn, true); }

TEST_F(CycleFaults, BesideAWatcher) {
  Fixture f = Watched();
  EveryCall(f, kOnce, false);
  EveryCall(f, kFromThenOn, true);
}

#ifndef _WIN32  // Windows keeps no owner and mode to judge
// Run as root, a schedule whose status its open handle has lost for good
// (sshfs, once another machine replaced it) is opened again by its name
// and judged then; a status never had ends the run as untrusted, once.
TEST_F(CycleFaults, LostStatusIsAskedOfTheFileNowUnderTheName) {
  if (geteuid() != 0) GTEST_SKIP() << "the files must be root's own";
  static int pauses;
  struct Case {
    const char* what;
    os::Sleeper sleeper;
    std::vector<int> codes;
    int untrusted;
  } cases[] = {
      // After the judge's own tries, one more miss: only a new open helps.
      {"lost to the open handle",
       [](int) {
         if (++pauses == 10) os::ClearFaults(), os::FailCall(Op::Stat, 1, ENOENT);
       },
       {kQuestionCode, 0}, 0},
      {"never had", [](int) {}, {255}, 1},
  };
  for (const Case& c : cases) {
    TempDir home;
    Prepare(home, Cycles());
    pauses = 0;
    os::SetSleeperForTest(c.sleeper);
    InProcessRun run = RunInProcess(home.path(), Frozen, kQuestionCode, [] {
      os::FailCall(Op::Stat, 1, ENOENT, true);
    });
    os::SetSleeperForTest(nullptr);
    os::ClearFaults();
    EXPECT_EQ(run.codes, c.codes) << c.what << ":\n" << run.console;
    EXPECT_EQ(Occurrences(run.console, "could not be read!"), c.untrusted) << c.what << ":\n" << run.console;
  }
}
#endif
