// No entry is held back for good by a semaphore that nobody holds: detached
// actions' semaphores go when their programs end, also after the scheduler
// has ended; a signal ends the run after the action in progress, committed
// and released; a semaphore whose holder was killed is broken by a later
// run, and only then; every other semaphore found is left alone. Standard
// output keeps its order when it is a file.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "e2e/entries.h"
#include "e2e/harness.h"

namespace {

std::string Host() {
  char host[256] = "?";
  gethostname(host, sizeof host);
  host[sizeof host - 1] = '\0';
  return host;
}

std::string Boot() {
  std::string b = ReadFile("/proc/sys/kernel/random/boot_id");
  while (!b.empty() && b.back() == '\n') b.pop_back();
  return b.rfind("<missing", 0) == 0 ? "" : b;
}

unsigned long long StartOf(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return 0;
  int field = 2;
  for (at += 1; at < stat.size() && field < 22; ++at)
    if (stat[at] == ' ') ++field;
  return strtoull(stat.c_str() + at, nullptr, 10);
}

std::string Record(const char* first, const std::string& host, pid_t pid, unsigned long long start) {
  return std::string(first) + "host " + host + "\nboot " + Boot() + "\npid " + std::to_string(pid) + "\nstart " +
         std::to_string(start) + "\nend\n";
}

// The pid a semaphore's record names.
pid_t HolderOf(const std::string& record) {
  size_t at = record.find("\npid ");
  return at == std::string::npos ? -1 : static_cast<pid_t>(atoi(record.c_str() + at + 5));
}

RunOptions Logged() {
  RunOptions o;
  o.args = {"log.txt"};
  o.timeoutSeconds = 30;
  return o;
}

// `job NAME`: says it runs, waits until the test writes go-NAME, then says it is done.
const char kJob[] =
    "#!/bin/sh\ntouch \"$1.started\"\ni=0; while [ ! -e \"go-$1\" ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); "
    "done\ntouch \"$1.done\"\n";

// Each detached program's semaphore stays while the program runs and goes
// once it has ended, though the scheduler has ended long before.
TEST(DetachedSemaphores, EachGoesWhenItsProgramEndsAlsoAfterTheRun) {
  struct Case {
    std::vector<std::string> names;  // a detached entry with semaphore NAME.sem each, one '^', the next '&'
  };
  const Case cases[] = {{{"a"}}, {{"a", "b"}}, {{"a", "b", "c"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.names.size()) + " watched");
    SchedulerDir dir;
    if (!kWindowsTarget) dir.Write("job", kJob, 0755);
    std::string schedule, expected;
    for (size_t i = 0; i < c.names.size(); ++i) {
      const std::string& n = c.names[i];
      std::string action = (i % 2 == 0 ? "^./job " : "&./job ") + n;
      if (kWindowsTarget) {
        // A recorder for each: cmd.exe takes a '/' for a switch.
        dir.WriteRecorder("job-" + n, dir / (n + ".rec"), {"", n + ".started", "go-" + n, 0, n + ".done"});
        action = (i % 2 == 0 ? "^./job-" : "&.\\job-") + n;
      }
      schedule += Entry(static_cast<int>(i), n + ".sem", n + ".sem", action);
      expected += kStamp + action + "\r\n";
    }
    // A detached action without a semaphore beside the watched ones.
    const std::string quick = kWindowsTarget ? "&exit" : "&true";
    schedule += Entry(9, "nul", "nul", quick);
    expected += kStamp + quick + "\r\n";
    dir.Write("events.shd", schedule);
    RunResult r = dir.Run(Logged());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, expected);
    for (const std::string& n : c.names) {
      ASSERT_TRUE(WaitUntil([&] { return dir.Exists(n + ".started"); })) << n;
      EXPECT_TRUE(dir.Exists(n + ".sem")) << n << " gone while its program runs";
    }
    // In the reverse order: each goes with its own program.
    for (size_t i = c.names.size(); i-- > 0;) {
      const std::string& n = c.names[i];
      dir.Write("go-" + n, "");
      EXPECT_TRUE(WaitUntil([&] { return !dir.Exists(n + ".sem"); })) << n << " stays after its program ended";
      EXPECT_TRUE(dir.Exists(n + ".done")) << n;
      for (size_t k = 0; k < i; ++k) EXPECT_TRUE(dir.Exists(c.names[k] + ".sem")) << c.names[k];
    }
  }
}

// `prog`: says it runs (its id), notes the signal that ends it, waits at most 30 s.
const char kProg[] =
    "#!/bin/sh\ntrap 'echo INT >got; exit 130' INT\ntrap 'echo TERM >got; exit 143' TERM\n"
    "trap 'echo HUP >got; exit 129' HUP\necho $$ >started.part && mv started.part started\n"
    "i=0; while [ ! -e finish ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i+1)); done\n";

// A signal during a waited action: the action hears it (from the terminal,
// or passed on), its entry is committed and its semaphore released when it
// has ended, and no further cycle begins.
TEST(SignalDuringAWaitedAction, EndsTheRunAfterItsCommit) {
  SKIP_ON_WINDOWS("POSIX signals: Windows has console control events instead, which this harness cannot send into wine");
  struct Case {
    const char* what;
    int signal;
    bool group;  // to the process group, as from a terminal; else to the scheduler alone
    const char* heard;
  };
  const Case cases[] = {
      {"SIGINT to the process group", SIGINT, true, "INT\n"},
      {"SIGTERM to the scheduler", SIGTERM, false, "TERM\n"},
      {"SIGHUP to the scheduler", SIGHUP, false, "HUP\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerDir dir;
    dir.Write("prog", kProg, 0755);
    dir.Write("other", "#!/bin/sh\ntouch ran-other\n", 0755);
    const std::string later = "1.5.1980 09:10 1.00:00 nul nul @./other\r\n";
    dir.Write("events.shd", "1.5.1980 09:00 1.00:00 job2.sem job2.sem @./prog\r\n" + later);
    RunOptions o = Logged();
    o.ownProcessGroup = true;
    o.whileRunning = [&](pid_t pid) {
      if (!WaitUntil([&] { return dir.Exists("started"); }, 20)) return;
      kill(c.group ? -pid : pid, c.signal);
    };
    RunResult r = dir.Run(o);
    // The program's trap ends it with 128 + the signal: an exit code, told as one.
    std::string expected = kStamp + std::string("@./prog\r\n") + kStamp + "Exit code " +
                           std::to_string(128 + c.signal) + " from @./prog\r\n" + kStamp + "Stopped by signal " +
                           std::to_string(c.signal) + "!\r\n";
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(dir.Read("log.txt"), expected);
    EXPECT_EQ(dir.Read("got"), c.heard);
    EXPECT_EQ(dir.Read("events.shd"), "4.05.1980\t09:00\t1.00:00\tjob2.sem\tjob2.sem\t@./prog\r\n" + later);
    EXPECT_EQ(ListDirectory(dir.path()), (std::set<std::string>{"events.shd", "got", "log.txt", "other", "prog",
                                                                 "sched", "started"}));
  }
}

// The children of this process that have not ended.
std::set<pid_t> LiveChildren() {
  std::set<pid_t> live;
  for (const std::string& name : ListDirectory("/proc")) {
    pid_t pid = static_cast<pid_t>(atoi(name.c_str()));
    if (pid <= 0) continue;
    std::string stat = ReadFile("/proc/" + name + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (sscanf(stat.c_str() + at + 1, " %c %d %d", &state, &parent, &pgrp) == 3 && parent == getpid() &&
        state != 'Z')
      live.insert(pid);
  }
  return live;
}

// A stop signal ends the waited action's whole tree, not only its first
// process: nothing it started goes on under init, and what it would have
// done after does not happen.
TEST(SignalDuringAWaitedAction, EndsTheActionsWholeTree) {
  SKIP_ON_WINDOWS("POSIX signals and process groups");
  // Orphans come to this test, which collects them, whatever init does: a
  // sleep left behind is a child of the test's then.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Without a semaphore the program is started at once; with one, held first.
  for (const std::string sem : {"nul", "t.sem"})
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sem + " " + std::to_string(sig));
    SchedulerDir dir;
    const std::string action = "!echo $$ >sh.part && mv sh.part sh && sleep 30 && echo done >done";
    dir.Write("events.shd", "1.5.1980 09:00 1.00:00 " + sem + " " + sem + " " + action + "\r\n");
    RunOptions o = Logged();
    o.whileRunning = [&](pid_t pid) {
      if (WaitUntil([&] { return dir.Exists("sh"); }, 20)) kill(pid, sig);
    };
    // The test's own children (the clock's anchor, made by the first run).
    SchedulerDir first;
    first.Write("events.shd", "");
    first.Run();
    const std::set<pid_t> before = LiveChildren();
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, 255);
    const std::string sigText = std::to_string(sig);
    EXPECT_EQ(r.out, kStamp + action + "\r\n" + kStamp + "Ended by signal " + sigText + ": " + action + "\r\n" +
                         kStamp + "Stopped by signal " + sigText + "!\r\n");
    EXPECT_TRUE(WaitUntil([&] { return LiveChildren() == before; }, 5)) << "the action's sleep goes on";
    for (pid_t left : LiveChildren())
      if (!before.count(left)) {
        ADD_FAILURE() << "left: " << ReadFile("/proc/" + std::to_string(left) + "/cmdline");
        kill(left, SIGKILL);
      }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    EXPECT_FALSE(dir.Exists("done"));
    EXPECT_FALSE(dir.Exists("t.sem"));
    EXPECT_EQ(dir.Read("events.shd"), "4.05.1980\t09:00\t1.00:00\t" + sem + "\t" + sem + "\t" + action + "\r\n");
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Killed during a waited action, the scheduler leaves its semaphore to the
// action it started: kept while that still runs, broken by the first run
// after it has ended, which then runs the entry (it was never committed).
TEST(KilledDuringAWaitedAction, SemaphoreKeptWhileTheActionRunsThenBroken) {
  SKIP_ON_WINDOWS("it finds and kills the holder by its Linux process id, which names no Windows process under wine");
  // Orphans come to this test, which collects them, whatever init does.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  SchedulerDir dir;
  dir.Write("prog", kProg, 0755);
  const std::string line = "1.5.1980 09:00 1.00:00 job2.sem job2.sem @./prog\r\n";
  dir.Write("events.shd", line);
  RunOptions o = Logged();
  o.whileRunning = [&](pid_t pid) {
    if (WaitUntil([&] { return dir.Exists("started"); }, 20)) kill(pid, SIGKILL);
  };
  RunResult killed = dir.Run(o);
  EXPECT_EQ(killed.exitCode, 128 + SIGKILL);
  pid_t action = static_cast<pid_t>(atoi(dir.Read("started").c_str()));
  std::string record = dir.Read("job2.sem");
  EXPECT_EQ(HolderOf(record), action);

  RunResult meanwhile = dir.Run(Logged());
  EXPECT_EQ(meanwhile.exitCode, 0);
  EXPECT_EQ(meanwhile.out, "");  // held back by its own semaphore, silently
  EXPECT_EQ(dir.Read("job2.sem"), record);
  EXPECT_EQ(dir.Read("events.shd"), line);

  dir.Write("finish", "");
  EXPECT_EQ(waitpid(action, nullptr, 0), action);
  unlink((dir / "started").c_str());
  RunResult after = dir.Run(Logged());
  std::string expected = kStamp + ("Breaking stale semaphore job2.sem of " + Host() + " process " +
                                   std::to_string(action) + "!\r\n") +
                         kStamp + "@./prog\r\n";
  EXPECT_EQ(after.exitCode, 0);
  EXPECT_EQ(after.out, expected);
  EXPECT_TRUE(dir.Exists("started"));  // it ran again
  EXPECT_FALSE(dir.Exists("job2.sem"));
  EXPECT_EQ(dir.Read("events.shd"), "4.05.1980\t09:00\t1.00:00\tjob2.sem\tjob2.sem\t@./prog\r\n");
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Only a semaphore of this machine whose holder is gone is broken.
TEST(SemaphoreFound, BrokenOnlyWhenItsHolderIsGone) {
  SKIP_ON_WINDOWS("its records name processes of this Linux machine by their Linux ids, which programs under wine do not see");
  pid_t self = getpid();
  struct Case {
    const char* what;
    std::string content;
    bool broken;
  };
  const Case cases[] = {
      {"held by a live process", Record("sched semaphore\n", Host(), self, StartOf(self)), false},
      {"a record naming another host", Record("sched semaphore\n", "elsewhere.example", self, 1), false},
      {"an empty file made by hand", "", false},
      {"a '?' entry's, its scheduler gone", Record("sched semaphore for the caller\n", Host(), 4194303, 1), false},
      {"held by a process that is gone", Record("sched semaphore\n", Host(), 4194303, 1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SchedulerDir dir;
    const std::string line = Entry(2, "job.sem", "job.sem", "@true");
    dir.Write("events.shd", line);
    dir.Write("job.sem", c.content);
    RunResult r = dir.Run(Logged());
    EXPECT_EQ(r.exitCode, 0);
    if (c.broken) {
      std::string expected = kStamp + ("Breaking stale semaphore job.sem of " + Host() + " process 4194303!\r\n") +
                             kStamp + "@true\r\n";
      EXPECT_EQ(r.out, expected);
      EXPECT_EQ(dir.Read("log.txt"), expected);
      EXPECT_EQ(dir.Read("events.shd"), Done(2, "job.sem", "job.sem", "@true"));
      EXPECT_FALSE(dir.Exists("job.sem"));
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(dir.Read("events.shd"), line);
      EXPECT_EQ(dir.Read("job.sem"), c.content);
    }
  }
}

// Written to a file, standard output holds each event line before the
// output of the action it started.
TEST(OutputOrder, EventLinesComeBeforeTheirActionsOutput) {
  SchedulerDir dir;
  dir.Write("say", "#!/bin/sh\necho \"$1\"\n", 0755);
  // Windows: cmd.exe's echo, which ends its line in CR LF.
  const std::string say = kWindowsTarget ? "cmd /c echo" : "./say", end = kWindowsTarget ? "\r\n" : "\n";
  dir.Write("events.shd", Entry(1, "nul", "nul", "@" + say + " one") + Entry(2, "nul", "nul", "!echo two") +
                              Entry(3, "s.sem", "s.sem", "@" + say + " three") +
                              Entry(4, "d.sem", "d.sem", "^" + say + " four"));
  RunResult r = dir.Run(Logged());
  EXPECT_EQ(r.exitCode, 0);
  const std::string waited = std::string(kStamp) + "@" + say + " one\r\none" + end + kStamp + "!echo two\r\ntwo" +
                             end + kStamp + "@" + say + " three\r\nthree" + end + kStamp + "^" + say + " four\r\n";
  // The run does not wait for the detached one: its output may come after the run's end.
  EXPECT_TRUE(r.out == waited || r.out == waited + "four" + end) << r.out;
}

}  // namespace
