// Crash test: a scheduler working through many due entries is killed with
// SIGKILL at random moments, again and again, a new one started on the same
// directory after each kill (so it meets the dead one's lock and events.tmp).
// After every kill events.shd must be whole: the same lines, each either as
// it was written or as the scheduler rewrites it, never cut, never going
// back. Some entries run waited and detached actions with their own
// semaphore as their condition: every semaphore seen after a kill names
// its holder in a whole record. At the end, once every action started has
// ended, one run that is not killed must break every semaphore the killed
// runs left for an entry due then (a stale semaphore is broken where its
// entry is chosen: the scan tests only the chosen entry's condition), leave
// every due entry advanced or commented out, and, once its own actions have
// ended, no semaphore but those of entries not yet due, each still naming
// a killed run. The test collects the
// actions that killed runs leave behind, as init would.
//
// With --parallel N, N runs work at once and a random one of them is killed
// at each step, so dead holders' locks are met and broken by several live
// schedulers together.
//
// crash_test [--kills N] [--entries N] [--seed N] [--window-ms N] [--parallel N] [--sched PATH]
// (STRESS_KILLS, STRESS_ENTRIES, STRESS_SEED, STRESS_PARALLEL raise the defaults by hand.)

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "stress/stress_support.h"
#include "support/faketime.h"
#include "support/temp_dir.h"

using namespace stress;

namespace {

// Every run has libfaketime state of its own: a run killed while it held the
// shared state's lock would leave all later runs waiting in their start.
constexpr bool kOwnClockState = false;

struct Options {
  long kills = EnvNumber("STRESS_KILLS", 300);
  long entries = EnvNumber("STRESS_ENTRIES", 200);
  long seed = EnvNumber("STRESS_SEED", 1);
  long windowMs = 30;  // kills land up to this long after a run's start-up
  long parallel = EnvNumber("STRESS_PARALLEL", 1);  // runs at a time; one of them is killed
  std::string sched = SCHED_BINARY;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) {
      fprintf(stderr, "%s needs a value\n", a.c_str());
      return false;
    }
    const char* v = argv[++i];
    if (a == "--kills") o->kills = atol(v);
    else if (a == "--entries") o->entries = atol(v);
    else if (a == "--seed") o->seed = atol(v);
    else if (a == "--window-ms") o->windowMs = atol(v);
    else if (a == "--parallel") o->parallel = atol(v);
    else if (a == "--sched") o->sched = v;
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    }
  }
  return o->kills > 0 && o->entries > 0 && o->windowMs >= 0 && o->parallel > 0;
}

// One line of the schedule as written, and what the scheduler may make of it.
struct Line {
  std::string raw;
  bool entry = false;
  int period = 0;      // minutes; 0: runs once, then is commented out
  int64_t start = 0;   // as written
  std::string rest;    // from the period on, line end included
  // Seen so far, after earlier kills: a rewrite never goes back.
  int64_t latest = 0;
  bool commented = false;
};

std::vector<Line> MakeSchedule(long entries, long kills) {
  std::vector<Line> lines;
  auto comment = [&](const std::string& raw) {
    Line l;
    l.raw = raw;
    lines.push_back(l);
  };
  auto entry = [&](int64_t start, int period, const std::string& action, const std::string& semaphore = "nul") {
    Line l;
    l.entry = true;
    l.period = period;
    l.start = l.latest = start;
    char p[16];
    if (period < 1440) snprintf(p, sizeof p, "%02d:%02d", period / 60, period % 60);
    else snprintf(p, sizeof p, "%d.%02d:%02d", period / 1440, period / 60 % 24, period % 60);
    l.rest = std::string(p) + "\t" + semaphore + "\t" + semaphore + "\t" + action + "\r\n";
    l.raw = FormatStart(start) + "\t" + l.rest;
    lines.push_back(l);
  };
  static const int kPeriods[] = {1, 2, 3, 5, 11, 60};
  const int64_t base = BaseMinutes();
  comment("; crash test schedule\r\n");
  comment("; a comment with a bare line feed\n");
  for (long i = 0; i < entries; ++i) {
    if (i > 0 && i % 40 == 0) comment("; block " + std::to_string(i / 40) + "\r\n");
    std::string action = "@/bin/true c" + std::to_string(i);
    if (i % 5 < 2) {
      // One-shot entries fall due all through the run, a few before it.
      entry(base + (i * 7) % (kills + 1) - 3, 0, action);
    } else if (i % 10 == 7) {
      entry(base - i % 7, kPeriods[(i / 5) % 6], "@/bin/sleep 0.02", "w" + std::to_string(i) + ".sem");
    } else if (i % 10 == 9) {
      entry(base - i % 7, kPeriods[(i / 5) % 6], "^/bin/sleep 0.05", "d" + std::to_string(i) + ".sem");
    } else {
      entry(base - i % 7, kPeriods[(i / 5) % 6], action);
    }
  }
  entry(StartMinutes(1, 1, 2099, 0, 0), 1440, "@/bin/true future");
  comment("# the end\r\n");
  return lines;
}

std::string Text(const std::vector<Line>& lines) {
  std::string out;
  for (const Line& l : lines) out += l.raw;
  return out;
}

// Checks `content` against the schedule as written: `now` is the minute of
// the latest run; `final`: every entry due by then must have been handled.
// Notes what it saw in `lines` (latest starts), for the next check.
bool Check(const std::string& content, int64_t now, bool final, std::vector<Line>& lines, std::string* why) {
  std::vector<std::string> got = SplitLines(content);
  if (got.size() != lines.size()) {
    *why = "has " + std::to_string(got.size()) + " lines, not " + std::to_string(lines.size());
    return false;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    Line& l = lines[i];
    auto bad = [&](const std::string& what) {
      *why = "line " + std::to_string(i + 1) + " " + what + ":\n  written: " + l.raw + "  found:   " + got[i];
      return false;
    };
    if (!l.entry) {
      if (got[i] != l.raw) return bad("changed");
      continue;
    }
    EntryLine e;
    if (!SplitEntry(got[i], &e) || e.rest != l.rest) return bad("is not a form of the written line");
    if (l.period == 0) {
      if (e.start != l.start) return bad("has a new start though it runs once");
      if (e.commented && l.start > now) return bad("was run before it was due");
      if (l.commented && !e.commented) return bad("is no longer commented out");
      if (final && l.start <= now && !e.commented) return bad("was due but not run");
      l.commented = e.commented;
      continue;
    }
    if (e.commented) return bad("is commented out though it repeats");
    if (e.start < l.latest) return bad("went back to an earlier start");
    if ((e.start - l.start) % l.period != 0) return bad("has a start off its period");
    if (e.start != l.start && e.start > now + l.period) return bad("was advanced too far");
    if (final && e.start <= now) return bad("is still due after the last run");
    l.latest = e.start;
  }
  return true;
}

// Whether this process has a child other than `except`.
bool HasOtherChild(pid_t except) {
  std::string self = std::to_string(getpid());
  for (const std::string& name : ListDirectory("/proc")) {
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (atoi(name.c_str()) == except) continue;
    std::string stat = ReadOrEmpty("/proc/" + name + "/stat");
    size_t close = stat.rfind(')');  // the name may hold blanks
    if (close == std::string::npos) continue;
    char state;
    int parent = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && std::to_string(parent) == self) return true;
  }
  return false;
}

// Collects every ended child that is none of `live`: the actions and
// watchers killed runs left behind come to this process. With `all`, waits
// until there is no child left but the clock's anchor, which lives as long
// as this program.
void CollectOrphans(const std::vector<pid_t>& live, bool all) {
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | WNOHANG) != 0) return;
    if (info.si_pid == 0) {
      if (!all || !HasOtherChild(FakeTimeAnchor())) return;
      SleepMs(10);
      continue;
    }
    for (pid_t l : live)
      if (l == info.si_pid) return;  // the driver collects its runs itself
    waitpid(info.si_pid, nullptr, 0);
  }
}

// The semaphores in the directory now; false when one holds no whole record.
bool SemaphoresWhole(const std::string& dir, long* seen, std::string* why) {
  for (const std::string& name : ListDirectory(dir)) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".sem") != 0) continue;
    std::string record;
    int error;
    if (!ReadWhole(dir + "/" + name, &record, &error)) continue;  // released meanwhile
    ++*seen;
    bool whole = record.rfind("sched semaphore\nhost ", 0) == 0 && record.size() > 4 &&
                 record.compare(record.size() - 4, 4, "end\n") == 0;
    if (!whole) {
      *why = name + " holds no whole record: '" + record + "'";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  if (FakeTimeLibrary().empty()) {
    fprintf(stderr, "libfaketime.so.1 not found: apt-get install faketime\n");
    return 2;
  }
  // Actions of killed runs come to this process, not to init.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  TempDir dir, elsewhere, idle;
  std::string exe = dir / "sched";
  WriteWhole(exe, ReadOrEmpty(o.sched), 0755);
  std::vector<Line> lines = MakeSchedule(o.entries, o.kills);
  WriteWhole(dir / "events.shd", Text(lines));

  // How long a run takes to start and find nothing due, so that most kills
  // land in the middle of real work.
  WriteWhole(idle / "sched", ReadOrEmpty(o.sched), 0755);
  WriteWhole(idle / "events.shd", "; nothing\r\n");
  std::vector<int64_t> idleRuns;
  std::string idleOut = elsewhere / "idle.out";
  long clashes = 0;
  for (int i = 0; i < 5; ++i) {
    int64_t t = MonotonicMs();
    pid_t pid = StartScheduler(idle / "sched", ClockAt(0), elsewhere.path(), {}, idleOut, kOwnClockState);
    int code = pid < 0 ? -1 : WaitFor(pid, 60000);
    if (code != 0 && FakeTimeClashed(pid, code, ReadOrEmpty(idleOut)) && clashes++ < 10) {
      --i;
      continue;
    }
    if (code != 0) {
      fprintf(stderr, "the scheduler does not run on an empty schedule:\n%s", ReadOrEmpty(idleOut).c_str());
      return 1;
    }
    idleRuns.push_back(MonotonicMs() - t);
  }
  std::sort(idleRuns.begin(), idleRuns.end());
  int64_t startUp = idleRuns[2];

  std::mt19937 random(static_cast<unsigned>(o.seed));
  std::uniform_int_distribution<int64_t> delay(startUp / 2, startUp + o.windowMs);
  std::string out = elsewhere / "run.out";
  long killed = 0, endedAlone = 0, locksFound = 0, temporariesFound = 0, semaphoresSeen = 0, semaphoresLeft = 0;
  std::set<size_t> versions;
  std::string why;
  struct Live {
    pid_t pid;
    std::string out;
  };
  std::vector<Live> live;
  std::set<pid_t> killedIds;
  long started = 0;
  for (long k = 0; k < o.kills; ++k) {
    while (static_cast<long>(live.size()) < o.parallel) {
      std::string runOut = elsewhere / ("run" + std::to_string(started) + ".out");
      pid_t pid = StartScheduler(exe, ClockAt(static_cast<int>(started)), elsewhere.path(), {}, runOut, kOwnClockState);
      if (pid < 0) return 1;
      live.push_back({pid, runOut});
      ++started;
    }
    SleepMs(static_cast<int>(delay(random)));
    for (size_t i = 0; i < live.size();) {
      int code = WaitFor(live[i].pid, 0);
      if (code < 0) {
        ++i;
        continue;
      }
      std::string runOutput = ReadOrEmpty(live[i].out);
      if (FakeTimeClashed(live[i].pid, code, runOutput)) {
        ++clashes;
      } else if (code != 0) {
        fprintf(stderr, "FAIL: a run ended with %d:\n%s", code, runOutput.c_str());
        return 1;
      } else {
        ++endedAlone;
      }
      unlink(live[i].out.c_str());
      live.erase(live.begin() + static_cast<long>(i));
    }
    if (!live.empty()) {
      size_t victim = std::uniform_int_distribution<size_t>(0, live.size() - 1)(random);
      KillAndCollect(live[victim].pid);
      killedIds.insert(live[victim].pid);
      unlink(live[victim].out.c_str());
      live.erase(live.begin() + static_cast<long>(victim));
      ++killed;
    }
    if (Exists(dir / "events.lck")) ++locksFound;
    if (Exists(dir / "events.tmp")) ++temporariesFound;
    std::vector<pid_t> livePids;
    for (const Live& l : live) livePids.push_back(l.pid);
    CollectOrphans(livePids, false);
    if (!SemaphoresWhole(dir.path(), &semaphoresSeen, &why)) {
      fprintf(stderr, "FAIL: after kill %ld %s\n", k, why.c_str());
      return 1;
    }
    std::string content;
    int error = 0;
    if (!ReadWhole(dir / "events.shd", &content, &error)) {
      fprintf(stderr, "FAIL: after kill %ld events.shd cannot be read: %s\n", k, strerror(error));
      return 1;
    }
    versions.insert(std::hash<std::string>()(content));
    if (!Check(content, BaseMinutes() + started - 1, false, lines, &why)) {
      fprintf(stderr, "FAIL: after kill %ld events.shd %s\n", k, why.c_str());
      return 1;
    }
  }

  for (const Live& l : live) {
    KillAndCollect(l.pid);
    killedIds.insert(l.pid);
    unlink(l.out.c_str());
    ++killed;
  }
  // Once every action started has ended, each semaphore left names a holder gone.
  CollectOrphans({}, true);
  int64_t last = BaseMinutes() + started;
  // Which of those the last run must meet: the semaphores of entries due at
  // its start. Each entry names its own semaphore as its condition.
  std::set<std::string> leftForDue;
  std::map<std::string, std::string> leftForLater;  // and its record
  {
    std::map<std::string, int64_t> startOf;
    for (const std::string& line : SplitLines(ReadOrEmpty(dir / "events.shd"))) {
      EntryLine e;
      if (!SplitEntry(line, &e) || e.commented) continue;
      size_t from = e.rest.find('\t'), to = from == std::string::npos ? from : e.rest.find('\t', from + 1);
      if (to != std::string::npos) startOf[e.rest.substr(from + 1, to - from - 1)] = e.start;
    }
    for (const std::string& name : ListDirectory(dir.path())) {
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".sem") != 0) continue;
      ++semaphoresLeft;
      auto it = startOf.find(name);
      if (it != startOf.end() && it->second > last) leftForLater[name] = ReadOrEmpty(dir / name);
      else leftForDue.insert(name);
    }
  }
  int code = -1;
  std::string finalOut;
  for (int tries = 0; tries < 10; ++tries) {
    pid_t pid = StartScheduler(exe, ClockAt(static_cast<int>(started)), elsewhere.path(), {}, out, kOwnClockState);
    code = pid < 0 ? -1 : WaitFor(pid, 120000);
    finalOut = ReadOrEmpty(out);
    if (!FakeTimeClashed(pid, code, finalOut)) break;
    ++clashes;
  }
  if (code != 0) {
    fprintf(stderr, "FAIL: the last run ended with %d:\n%s", code, finalOut.c_str());
    return 1;
  }
  if (!Check(ReadOrEmpty(dir / "events.shd"), last, true, lines, &why)) {
    fprintf(stderr, "FAIL: after the last run events.shd %s\n", why.c_str());
    return 1;
  }
  size_t semaphoresBroken = 0;
  for (size_t at = 0; (at = finalOut.find("Breaking stale semaphore", at)) != std::string::npos; ++at)
    ++semaphoresBroken;
  for (const std::string& name : leftForDue) {
    if (finalOut.find("Breaking stale semaphore " + name + " ") == std::string::npos) {
      fprintf(stderr, "FAIL: the last run did not break %s, which a killed run left for an entry due:\n%s",
              name.c_str(), finalOut.c_str());
      return 1;
    }
  }
  CollectOrphans({}, true);  // its own detached actions' watchers
  // A run killed while it broke a dead holder's lock leaves the lock it had
  // moved aside under its own id, and one killed while it made its lock where
  // the file system has no unnamed files leaves the record it was about to
  // link; nothing else may stay.
  std::vector<std::string> strays;
  long asides = 0, temporaries = 0;
  for (const std::string& name : ListDirectory(dir.path())) {
    if (name == "sched" || name == "events.shd") continue;
    // Kept, as it was, until its entry is due.
    auto later = leftForLater.find(name);
    if (later != leftForLater.end() && ReadOrEmpty(dir / name) == later->second) continue;
    unsigned id = 0;
    char tail[16] = "";
    // A run killed between making a semaphore's temporary and renaming it.
    if (sscanf(name.c_str(), "(zt%X).%15s", &id, tail) == 2 && killedIds.count(static_cast<pid_t>(id))) {
      ++temporaries;
      continue;
    }
    if (sscanf(name.c_str(), "events.lck.%u.%15s", &id, tail) == 2 && (strcmp(tail, "broken") == 0 || strcmp(tail, "new") == 0) &&
        killedIds.count(static_cast<pid_t>(id))) {
      ++asides;
      continue;
    }
    strays.push_back(name);
  }

  long advances = 0, comments = 0;
  for (const Line& l : lines) {
    if (l.entry && l.period > 0) advances += (l.latest - l.start) / l.period;
    if (l.commented) ++comments;
  }
  printf("crash test: %ld runs, %ld at a time; %ld killed, %ld ended by themselves; start-up %lld ms\n", started,
         o.parallel, killed, endedAlone, static_cast<long long>(startUp));
  if (clashes > 0) printf("  %ld runs stopped by libfaketime before they began (a stale shared memory name)\n", clashes);
  printf("  found right after a kill: events.lck %ld times, events.tmp %ld times\n", locksFound,
         temporariesFound);
  printf("  %zu versions of events.shd seen; %ld advances, %ld one-shot entries commented out\n", versions.size(),
         advances, comments);
  size_t broken = 0;
  for (size_t at = 0; (at = finalOut.find("Breaking stale lock", at)) != std::string::npos; ++at) ++broken;
  printf("  last run: %zu stale locks broken after waiting; %ld locks left moved aside by a killed breaker\n", broken,
         asides);
  printf("  semaphores: %ld seen right after a kill, each with its whole record; %ld left by killed runs, %zu broken "
         "by the last run, %zu kept for entries not yet due; %ld temporaries left by killed runs\n",
         semaphoresSeen, semaphoresLeft, semaphoresBroken, leftForLater.size(), temporaries);
  if (!strays.empty()) {
    fprintf(stderr, "FAIL: files left in the directory:");
    for (const std::string& s : strays) fprintf(stderr, " %s", s.c_str());
    fprintf(stderr, "\n");
    return 1;
  }
  return 0;
}
