// Concurrency test: many schedulers started together on one directory,
// round after round, the frozen clock one minute later each round. Every
// entry names its own semaphore file as its condition, so each occurrence
// must run exactly once across all of them: one-shot entries once in all,
// repeating ones (period one minute) once per round. The actions are waited
// for ('@'), or detached under completion watchers ('&' and '^' in turn).
// Each run records itself as a file of its own, "runs/<entry>.<round>.<slot>.*"
// (made by an exclusive create, which every network file system keeps,
// unlike appends from several machines). Meanwhile a watcher reads events.shd
// in a loop and must always find it there and whole, and a hand editor saves
// the schedule (a new file renamed over it, as editors do) while actions
// run; every edit must survive.
//
// The directory can be given as several views of one shared directory (the
// same directory through different mounts, standing in for machines): the
// scheduler is copied into it once and started through the views in turn,
// so each works in its own view (it works where its executable was started).
//
// concurrency_test [--views DIR1,DIR2,...] [--schedulers N] [--rounds N]
//   [--repeating N] [--one-shot N] [--edits N] [--actions waited|detached]
//   [--absent-ms N] [--seed N] [--round-timeout S] [--sched PATH] [--keep]
// (STRESS_SCHEDULERS, STRESS_ROUNDS, STRESS_REPEATING, STRESS_ONESHOT,
// STRESS_EDITS, STRESS_ACTIONS, STRESS_SEED raise the defaults by hand.)
// --absent-ms lets the watcher find events.shd missing for that long: a
// FUSE mount that keeps a file replaced while open by moving it aside first
// (sshfs), or that replaces a file by removing it before the rename
// (smbnetfs), has no events.shd for that moment, on every machine. Without --views a
// fresh local directory is the only view.

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stress/stress_support.h"
#include "support/temp_dir.h"

using namespace stress;

namespace {

struct Options {
  std::vector<std::string> views;
  long schedulers = EnvNumber("STRESS_SCHEDULERS", 8);
  long rounds = EnvNumber("STRESS_ROUNDS", 6);
  long repeating = EnvNumber("STRESS_REPEATING", 160);
  long oneShot = EnvNumber("STRESS_ONESHOT", 120);
  long edits = EnvNumber("STRESS_EDITS", 2);  // per round
  long seed = EnvNumber("STRESS_SEED", 1);
  bool detached = getenv("STRESS_ACTIONS") && strcmp(getenv("STRESS_ACTIONS"), "detached") == 0;
  long roundTimeout = 300;                     // seconds
  long absentMs = 0;
  std::string sched = SCHED_BINARY;
  bool keep = false;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep") {
      o->keep = true;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "%s needs a value\n", a.c_str());
      return false;
    }
    std::string v = argv[++i];
    if (a == "--views") {
      std::stringstream in(v);
      std::string view;
      while (std::getline(in, view, ','))
        if (!view.empty()) o->views.push_back(view);
    } else if (a == "--schedulers") o->schedulers = atol(v.c_str());
    else if (a == "--rounds") o->rounds = atol(v.c_str());
    else if (a == "--repeating") o->repeating = atol(v.c_str());
    else if (a == "--one-shot") o->oneShot = atol(v.c_str());
    else if (a == "--edits") o->edits = atol(v.c_str());
    else if (a == "--seed") o->seed = atol(v.c_str());
    else if (a == "--actions" && (v == "waited" || v == "detached")) o->detached = v == "detached";
    else if (a == "--round-timeout") o->roundTimeout = atol(v.c_str());
    else if (a == "--absent-ms") o->absentMs = atol(v.c_str());
    else if (a == "--sched") o->sched = v;
    else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return false;
    }
  }
  return o->schedulers > 0 && o->rounds > 0 && o->repeating >= 0 && o->oneShot >= 0 && o->edits >= 0;
}

constexpr int kSpares = 4;            // never due; the hand editor changes them
constexpr int kSlowEvery = 8;         // every 8th action sleeps a little
constexpr const char kEditMark[] = "; hand edit ";

constexpr const char kRuns[] = "runs";
constexpr int kSettleMs = 20000;  // for detached actions still running when a round ends

const char kRecorder[] =
    "# Records one run of entry $1 in round $ROUND; some runs take a while,\n"
    "# and record themselves when they end.\n"
    "if [ \"$2\" = slow ]; then sleep 0.05; fi\n"
    "mktemp \"runs/$1.$ROUND.$SLOT.XXXXXX\" >/dev/null\n"
    "exit 0\n";

struct Entry {
  std::string id;    // r<n> repeating, o<n> one-shot, x<n> spare
  char kind = 'r';
  int due = 0;       // one-shot: the round it falls due in
  int64_t start = 0;
  std::string rest;  // from the period on, line end included (spares: at version 0)
};

std::string SpareRest(int spare, int version) {
  std::string sem = "x" + std::to_string(spare) + ".sem";
  return "1.00:00\t" + sem + "\t" + sem + "\t@/bin/sh rec.sh x" + std::to_string(spare) + " v" +
         std::to_string(version) + "\r\n";
}

// The schedule as it must stand after a round: its lines in order, each a
// comment (written or added by hand) or an entry.
struct Model {
  std::vector<Entry> entries;
  std::map<std::string, size_t> byId;
  std::set<std::string> comments;  // the comment lines as written
  struct Item {
    std::string comment;  // with its line end; empty for an entry
    int entry = -1;
  };
  std::vector<Item> items;
  int spareVersion[kSpares] = {};
  int handComments = 0;
};

Model MakeModel(const Options& o) {
  Model m;
  int64_t base = BaseMinutes();
  std::vector<Entry> repeating, oneShot;
  for (long i = 0; i < o.repeating; ++i) {
    Entry e;
    e.id = "r" + std::to_string(i);
    e.kind = 'r';
    // Every fourth overdue since a two-digit day of the month before: its
    // first run moves it to a one-digit day, so its line, and the file
    // before every later line, gets one byte shorter. Some one-shot entries
    // are overdue since those days too, so such runs come between theirs.
    e.start = i % 4 == 3 ? StartMinutes(static_cast<unsigned>(20 + i % 9), 4, 1980, 9, 12) : base - i % 3;
    repeating.push_back(e);
  }
  for (long i = 0; i < o.oneShot; ++i) {
    Entry e;
    e.id = "o" + std::to_string(i);
    e.kind = 'o';
    e.due = static_cast<int>(i % o.rounds);
    bool longOverdue = e.due == 0 && i % 2 == 0;
    e.start = longOverdue ? StartMinutes(static_cast<unsigned>(20 + i % 9), 4, 1980, 10, 0) : base + e.due;
    oneShot.push_back(e);
  }
  auto add = [&](Entry e) {
    if (e.kind == 'x') {
      e.rest = SpareRest(std::stoi(e.id.substr(1)), 0);
    } else {
      std::string sem = e.id + ".sem";
      bool slow = m.entries.size() % kSlowEvery == kSlowEvery - 1;
      // Detached: the interpreter form and the program form in turn.
      char mode = !o.detached ? '@' : m.entries.size() % 2 == 0 ? '&' : '^';
      e.rest = std::string(e.kind == 'r' ? "00:01" : "00:00") + "\t" + sem + "\t" + sem + "\t" + mode +
               "/bin/sh rec.sh " + e.id + (slow ? " slow" : "") + "\r\n";
    }
    m.byId[e.id] = m.entries.size();
    m.items.push_back({"", static_cast<int>(m.entries.size())});
    m.entries.push_back(e);
  };
  auto comment = [&](const std::string& text) {
    m.comments.insert(text);
    m.items.push_back({text, -1});
  };
  comment("; concurrency test schedule\r\n");
  size_t r = 0, s = 0;
  int spare = 0;
  for (size_t n = 0; r < repeating.size() || s < oneShot.size(); ++n) {
    if (n > 0 && n % 50 == 0) comment("; block " + std::to_string(n / 50) + "\r\n");
    if (n % 20 == 10 && spare < kSpares) {
      Entry x;
      x.id = "x" + std::to_string(spare++);
      x.kind = 'x';
      x.start = StartMinutes(1, 1, 2099, 0, 0);
      add(x);
    }
    // Repeating and one-shot entries mixed, three to two.
    bool takeRepeating = s >= oneShot.size() || (r < repeating.size() && n % 5 < 3);
    add(takeRepeating ? repeating[r++] : oneShot[s++]);
  }
  while (spare < kSpares) {
    Entry x;
    x.id = "x" + std::to_string(spare++);
    x.kind = 'x';
    x.start = StartMinutes(1, 1, 2099, 0, 0);
    add(x);
  }
  comment("; end\r\n");
  return m;
}

std::string EntryText(const Model& m, const Entry& e, int afterRound) {
  if (e.kind == 'x') return FormatStart(e.start) + "\t" + SpareRest(std::stoi(e.id.substr(1)),
                                                                     m.spareVersion[std::stoi(e.id.substr(1))]);
  if (e.kind == 'o') return (e.due <= afterRound ? ";" : "") + FormatStart(e.start) + "\t" + e.rest;
  int64_t start = afterRound < 0 ? e.start : BaseMinutes() + afterRound + 1;
  return FormatStart(start) + "\t" + e.rest;
}

// The exact bytes of events.shd after round `afterRound` (-1: as written).
std::string Render(const Model& m, int afterRound) {
  std::string out;
  for (const Model::Item& item : m.items)
    out += item.entry < 0 ? item.comment : EntryText(m, m.entries[static_cast<size_t>(item.entry)], afterRound);
  return out;
}

// What one look at events.shd found, checked against the entries as written.
struct Look {
  std::map<std::string, int64_t> starts;
  std::map<std::string, bool> commented;
  int spareVersion[kSpares] = {};
  int handComments = 0;
};

bool Parse(const Model& m, const std::string& content, Look* look, std::string* why) {
  std::vector<std::string> lines = SplitLines(content);
  size_t comments = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    auto bad = [&](const std::string& what) {
      *why = "line " + std::to_string(i + 1) + " " + what + ": " + line;
      return false;
    };
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) return bad("is cut");
    if (line.compare(0, strlen(kEditMark), kEditMark) == 0) {
      ++look->handComments;
      continue;
    }
    if (m.comments.count(line)) {
      ++comments;
      continue;
    }
    EntryLine e;
    size_t at = line.find("rec.sh ");
    if (!SplitEntry(line, &e) || at == std::string::npos) return bad("is no entry of the schedule");
    std::string id = line.substr(at + 7, line.find_first_of(" \r", at + 7) - (at + 7));
    auto known = m.byId.find(id);
    if (known == m.byId.end()) return bad("names no entry of the schedule");
    const Entry& entry = m.entries[known->second];
    if (look->starts.count(id)) return bad("doubles an entry");
    look->starts[id] = e.start;
    look->commented[id] = e.commented;
    if (entry.kind == 'x') {
      int spare = std::stoi(id.substr(1));
      size_t v = line.rfind(" v");
      int version = v == std::string::npos ? -1 : atoi(line.c_str() + v + 2);
      if (e.commented || e.start != entry.start || e.rest != SpareRest(spare, version))
        return bad("is no form of a spare entry");
      look->spareVersion[spare] = version;
    } else if (e.rest != entry.rest || (entry.kind == 'r' && e.commented) || (entry.kind == 'o' && e.start != entry.start)) {
      return bad("is no form of entry " + id);
    }
  }
  if (look->starts.size() != m.entries.size()) {
    *why = std::to_string(m.entries.size() - look->starts.size()) + " entries are missing";
    return false;
  }
  if (comments != m.comments.size()) {
    *why = "comment lines are missing or doubled";
    return false;
  }
  return true;
}

// An SMB share refuses to remove a file, or to rename one over it, while
// anyone has it open (EBUSY; EEXIST for a rename over a file open on
// another machine), as schedulers have the schedule for a moment: a careful
// editor tries again.
int UnlessBusy(const std::function<int()>& call) {
  int r;
  for (int tries = 0; (r = call()) != 0 && (errno == EBUSY || errno == EEXIST) && tries < 500; ++tries) SleepMs(2);
  return r;
}

int RemoveUnlessBusy(const std::string& name) {
  return UnlessBusy([&] { return unlink(name.c_str()); });
}

// Takes the commit lock as a careful editor script would, so that its save
// and a scheduler's commit never overlap.
bool TakeLock(const std::string& dir) {
  char host[256] = "?";
  gethostname(host, sizeof host);
  host[sizeof host - 1] = '\0';
  std::string boot = ReadOrEmpty("/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' ')) boot.pop_back();
  std::string stat = ReadOrEmpty("/proc/self/stat");
  size_t p = stat.rfind(')');
  unsigned long long start = 0;
  if (p != std::string::npos) {
    int field = 2;
    for (++p; p < stat.size() && field < 22; ++p)
      if (stat[p] == ' ') ++field;
    start = strtoull(stat.c_str() + p, nullptr, 10);
  }
  std::string record = "sched lock\nhost " + std::string(host) + "\nboot " + boot + "\npid " +
                       std::to_string(getpid()) + "\nstart " + std::to_string(start) + "\nend\n";
  std::string lock = dir + "/events.lck";
  int64_t until = MonotonicMs() + 120000;
  while (MonotonicMs() < until) {
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      bool ok = write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
      ok = close(fd) == 0 && ok;
      if (ok) return true;
      RemoveUnlessBusy(lock);
      return false;
    }
    if (errno != EEXIST && errno != EPERM) return false;
    SleepMs(1);
  }
  return false;
}

struct Counts {
  long rounds = 0, started = 0, notTaken = 0, passedOver = 0, brokenLocks = 0, clashes = 0, semaphoresAwaited = 0;
  long editComments = 0, editSpares = 0, editsDuringAction = 0, editsSkipped = 0;
};

struct Shared {
  std::vector<std::string> dirs;  // the test directory in each view
  // Comment lines added by hand: begun (the lock taken), and saved.
  std::atomic<int> commentsBegun{0}, commentsSaved{0};
  std::atomic<bool> stopWatcher{false};
  // Watcher results.
  long reads = 0, staleRetries = 0, failures = 0, absences = 0, longestAbsence = 0;
  std::string firstFailure;
  std::set<size_t> versions;
};

// Reads events.shd in a loop through the views in turn: it must always be
// there and whole, and no entry may go back.
void Watch(Shared* sh, const Model* m, long absentMs) {
  Look last;
  int lastSpares[kSpares] = {};
  for (long n = 0; !sh->stopWatcher.load(); ++n) {
    std::string path = sh->dirs[static_cast<size_t>(n) % sh->dirs.size()] + "/events.shd";
    int savedBefore = sh->commentsSaved.load();
    std::string content;
    int error = 0;
    bool read = ReadWhole(path, &content, &error);
    if (!read && error == ESTALE) {
      // Replaced through another mount; one look again cures it.
      ++sh->staleRetries;
      read = ReadWhole(path, &content, &error);
    }
    if (!read && error == ENOENT && absentMs > 0) {
      int64_t since = MonotonicMs(), now = since;
      while (!read && error == ENOENT && now - since <= absentMs) {
        SleepMs(1);
        read = ReadWhole(path, &content, &error);
        now = MonotonicMs();
      }
      ++sh->absences;
      if (now - since > sh->longestAbsence) sh->longestAbsence = now - since;
    }
    int begunAfter = sh->commentsBegun.load();
    std::string why;
    Look look;
    if (!read) {
      why = "cannot be read: " + std::string(strerror(error));
    } else if (Parse(*m, content, &look, &why)) {
      if (look.handComments < savedBefore || look.handComments > begunAfter) {
        why = "holds " + std::to_string(look.handComments) + " hand-edited lines";
      }
      for (const auto& [id, start] : look.starts) {
        if (last.starts.count(id) && (start < last.starts[id] || (last.commented[id] && !look.commented[id])))
          why = "entry " + id + " went back";
      }
      for (int s = 0; s < kSpares; ++s)
        if (look.spareVersion[s] < lastSpares[s]) why = "a hand edit went back";
    }
    if (!why.empty()) {
      if (sh->failures++ == 0) sh->firstFailure = path + " " + why;
    } else {
      last = look;
      for (int s = 0; s < kSpares; ++s) lastSpares[s] = look.spareVersion[s];
      sh->versions.insert(std::hash<std::string>()(content));
    }
    ++sh->reads;
    SleepMs(1);
  }
}

// One hand edit through view `dir` while nothing else writes: a comment line
// added, or a spare entry changed. The model follows it.
bool Edit(Shared* sh, Model* m, const std::string& dir, int number, std::mt19937& random, Counts* c,
          std::string* why) {
  if (!TakeLock(dir)) {
    *why = "the hand editor cannot take events.lck";
    return false;
  }
  std::string lock = dir + "/events.lck";
  auto fail = [&](const std::string& what) {
    *why = "the hand editor " + what;
    RemoveUnlessBusy(lock);
    return false;
  };
  bool comment = number % 2 == 0;
  if (comment) sh->commentsBegun.fetch_add(1);
  std::string content;
  int error = 0;
  bool read = ReadWhole(dir + "/events.shd", &content, &error);
  if (!read && error == ESTALE) read = ReadWhole(dir + "/events.shd", &content, &error);
  if (!read) return fail("cannot read events.shd: " + std::string(strerror(error)));
  std::vector<std::string> lines = SplitLines(content);
  if (lines.size() != m->items.size())
    return fail("finds " + std::to_string(lines.size()) + " lines, not " + std::to_string(m->items.size()));
  if (comment) {
    size_t at = std::uniform_int_distribution<size_t>(0, lines.size())(random);
    std::string text = kEditMark + std::to_string(number) + "\r\n";
    lines.insert(lines.begin() + static_cast<long>(at), text);
    m->items.insert(m->items.begin() + static_cast<long>(at), {text, -1});
    ++c->editComments;
  } else {
    int spare = (number / 2) % kSpares;
    const Entry& e = m->entries[m->byId.at("x" + std::to_string(spare))];
    std::string from = FormatStart(e.start) + "\t" + SpareRest(spare, m->spareVersion[spare]);
    size_t i = 0;
    while (i < lines.size() && lines[i] != from) ++i;
    if (i == lines.size()) return fail("does not find spare entry " + e.id + " as it left it");
    ++m->spareVersion[spare];
    lines[i] = FormatStart(e.start) + "\t" + SpareRest(spare, m->spareVersion[spare]);
    ++c->editSpares;
  }
  std::string edited;
  for (const std::string& l : lines) edited += l;
  WriteWhole(dir + "/events.new", edited);
  if (UnlessBusy([&] { return rename((dir + "/events.new").c_str(), (dir + "/events.shd").c_str()); }) != 0)
    return fail("cannot rename its file: " + std::string(strerror(errno)));
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
  if (comment) sh->commentsSaved.fetch_add(1);
  RemoveUnlessBusy(lock);
  return true;
}

// Some slow entry's action is running (its semaphore stands) in this view:
// one listing, which costs one call on a network file system.
bool WaitedActionRuns(const std::string& dir, const std::set<std::string>& slowSemaphores) {
  for (const std::string& name : ListDirectory(dir))
    if (slowSemaphores.count(name)) return true;
  return false;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// The runs recorded in `dir`/runs: entry → round → how many times.
using Runs = std::map<std::string, std::map<long, int>>;

bool ReadRuns(const std::string& dir, const Model& m, long rounds, Runs* runs, long* recorded, std::string* why) {
  runs->clear();
  *recorded = 0;
  for (const std::string& name : ListDirectory(dir + "/" + kRuns)) {
    size_t dot = name.find('.');
    std::string id = name.substr(0, dot);
    long round = dot == std::string::npos ? -1 : atol(name.c_str() + dot + 1);
    if (!m.byId.count(id) || round < 0 || round >= rounds) {
      *why = "a run is recorded as " + name;
      return false;
    }
    ++(*runs)[id][round];
    ++*recorded;
  }
  return true;
}

// A detached action may still run when its scheduler has ended; its
// watcher outlives the scheduler and removes the semaphore once the action
// has ended. Every semaphore of the round must go by itself, and only after
// its run was recorded: one that stays, or goes with no run, is a fault.
bool AwaitSemaphoresGone(const std::string& dir, const Model& m, long round, long* awaited, std::string* why) {
  std::string suffix = "." + std::to_string(round) + ".";
  int64_t until = MonotonicMs() + kSettleMs;
  for (const std::string& name : ListDirectory(dir)) {
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".sem") != 0) continue;
    std::string id = name.substr(0, name.size() - 4);
    if (!m.byId.count(id) || id[0] == 'x') continue;
    ++*awaited;
    struct stat st;
    while (lstat((dir + "/" + name).c_str(), &st) == 0) {
      if (MonotonicMs() > until) {
        *why = name + " still stands " + std::to_string(kSettleMs) + " ms after round " + std::to_string(round) +
               ": its watcher did not remove it";
        return false;
      }
      SleepMs(20);
    }
    bool ran = false;
    for (const std::string& run : ListDirectory(dir + "/" + kRuns))
      if (run.compare(0, id.size() + suffix.size(), id + suffix) == 0) ran = true;
    if (!ran) {
      *why = name + " went after round " + std::to_string(round) + ", which recorded no run of " + id;
      return false;
    }
  }
  return true;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

int Fail(const std::string& what) {
  fprintf(stderr, "FAIL: %s\n", what.c_str());
  return 1;
}

int Run(const Options& o, const std::vector<std::string>& dirs, const std::string& logs) {
  Shared sh;
  sh.dirs = dirs;
  Model m = MakeModel(o);
  WriteWhole(dirs[0] + "/sched", ReadOrEmpty(o.sched), 0755);
  WriteWhole(dirs[0] + "/rec.sh", kRecorder);
  if (mkdir((dirs[0] + "/" + kRuns).c_str(), 0755) != 0) return Fail("cannot make " + dirs[0] + "/" + kRuns);
  WriteWhole(dirs[0] + "/events.shd", Render(m, -1));
  for (const std::string& d : dirs) {
    int64_t until = MonotonicMs() + 30000;
    while (ReadOrEmpty(d + "/events.shd") != Render(m, -1)) {
      if (MonotonicMs() > until) return Fail("the schedule does not show in " + d);
      SleepMs(10);
    }
  }

  std::set<std::string> slowSemaphores;
  for (const Entry& e : m.entries)
    if (e.rest.find(" slow\r\n") != std::string::npos) slowSemaphores.insert(e.id + ".sem");
  std::mt19937 random(static_cast<unsigned>(o.seed));
  Counts c;
  std::thread watcher(Watch, &sh, &m, o.absentMs);
  std::string failure;
  int editNumber = 0;
  for (long round = 0; round < o.rounds && failure.empty(); ++round) {
    std::vector<pid_t> pids;
    std::vector<std::string> outs;
    for (long k = 0; k < o.schedulers; ++k) {
      size_t view = static_cast<size_t>(k) % dirs.size();
      std::string out = logs + "/round" + std::to_string(round) + "." + std::to_string(k) + ".out";
      pid_t pid = StartScheduler(dirs[view] + "/sched", ClockAt(static_cast<int>(round)), logs,
                                 {{"ROUND", std::to_string(round)}, {"SLOT", std::to_string(k)}}, out);
      if (pid < 0) {
        failure = "cannot start a scheduler";
        break;
      }
      pids.push_back(pid);
      outs.push_back(out);
      ++c.started;
    }
    std::atomic<int> running{static_cast<int>(pids.size())};
    std::string editorFailure;
    std::thread editor([&] {
      for (long e = 0; e < o.edits && editorFailure.empty(); ++e) {
        std::string dir = dirs[static_cast<size_t>(editNumber) % dirs.size()];
        SleepMs(std::uniform_int_distribution<int>(0, 30)(random));
        bool during = false;
        while (running.load() > 0 && !(during = WaitedActionRuns(dir, slowSemaphores))) SleepMs(1);
        if (!during) {
          ++c.editsSkipped;
          continue;
        }
        ++c.editsDuringAction;
        std::string why;
        if (!Edit(&sh, &m, dir, editNumber++, random, &c, &why)) editorFailure = why;
      }
    });
    int64_t until = MonotonicMs() + o.roundTimeout * 1000;
    for (size_t k = 0; k < pids.size(); ++k) {
      int left = static_cast<int>(until - MonotonicMs());
      int code = WaitFor(pids[k], left > 0 ? left : 1);
      --running;
      std::string out = ReadOrEmpty(outs[k]);
      if (FakeTimeClashed(pids[k], code, out)) {
        ++c.clashes;  // it never began; the others do its share
        continue;
      }
      c.notTaken += static_cast<long>(Occurrences(out, "Can't create semaphore"));
      c.passedOver += static_cast<long>(Occurrences(out, "Passing over"));
      c.brokenLocks += static_cast<long>(Occurrences(out, "Breaking stale lock"));
      if (code != 0 && failure.empty())
        failure = "round " + std::to_string(round) + ": scheduler " + std::to_string(k) +
                  (code < 0 ? " did not end in time" : " ended with " + std::to_string(code)) + ":\n" + out;
    }
    editor.join();
    if (failure.empty()) failure = editorFailure;
    if (failure.empty() && o.detached) AwaitSemaphoresGone(dirs[0], m, round, &c.semaphoresAwaited, &failure);
    if (!failure.empty()) break;
    ++c.rounds;

    std::string content = ReadOrEmpty(dirs[0] + "/events.shd");
    std::string want = Render(m, static_cast<int>(round));
    if (content != want) {
      std::vector<std::string> got = SplitLines(content), expected = SplitLines(want);
      std::string diff;
      for (size_t i = 0; i < got.size() || i < expected.size(); ++i) {
        std::string g = i < got.size() ? got[i] : "(none)\n", w = i < expected.size() ? expected[i] : "(none)\n";
        if (g != w && diff.size() < 4000) diff += "  line " + std::to_string(i + 1) + ": " + g + "     want: " + w;
      }
      failure = "after round " + std::to_string(round) + " events.shd is not as it must be:\n" + diff;
      break;
    }
    for (const std::string& name : ListDirectory(dirs[0])) {
      if (name == "sched" || name == "rec.sh" || name == "events.shd" || name == kRuns)
        continue;
      // FUSE keeps a file deleted while open under such a name until it is closed.
      if (name.compare(0, 12, ".fuse_hidden") == 0) continue;
      failure = "after round " + std::to_string(round) + " " + name + " is left in the directory";
    }
  }
  sh.stopWatcher = true;
  watcher.join();
  if (sh.failures > 0 && failure.empty())
    failure = "the watcher found events.shd missing or not whole " + std::to_string(sh.failures) +
              " times; first: " + sh.firstFailure;

  // Every occurrence exactly once, in the rounds done (also after a failure,
  // which this often explains).
  Runs runs;
  long recorded = 0;
  std::string why;
  if (!ReadRuns(dirs[0], m, o.rounds, &runs, &recorded, &why))
    return Fail(failure.empty() ? why : failure + "\n" + why);
  std::string wrong;
  long wrongCount = 0;
  for (const Entry& e : m.entries) {
    std::map<long, int> want;
    if (e.kind == 'r')
      for (long r = 0; r < c.rounds; ++r) want[r] = 1;
    if (e.kind == 'o' && e.due < c.rounds) want[e.due] = 1;
    std::map<long, int> got = runs[e.id];
    // A failed round's runs count only where they ran twice.
    if (!failure.empty() && got.count(c.rounds) && got[c.rounds] == 1) got.erase(c.rounds);
    if (got != want) {
      if (wrongCount++ < 20) {
        wrong += "  " + e.id + " ran in rounds:";
        for (const auto& [r, n] : runs[e.id]) wrong += " " + std::to_string(r) + (n > 1 ? "x" + std::to_string(n) : "");
        wrong += "\n";
      }
    }
  }
  if (wrongCount > 0)
    failure += (failure.empty() ? "" : "\n") + std::to_string(wrongCount) +
               " entries did not run exactly once per occurrence:\n" + wrong;
  if (!failure.empty()) return Fail(failure);

  printf("concurrency test: %zu view(s), %ld rounds of %ld schedulers, %zu entries\n", dirs.size(), c.rounds,
         o.schedulers, m.entries.size());
  printf("  %ld runs recorded, each occurrence once; %ld semaphores not taken, %ld entries passed over, "
         "%ld stale locks broken\n",
         recorded, c.notTaken, c.passedOver, c.brokenLocks);
  printf("  hand edits during actions: %ld comment lines, %ld entries changed, all kept; %ld skipped\n",
         c.editComments, c.editSpares, c.editsSkipped);
  if (o.detached)
    printf("  %s actions; %ld semaphores still held when their round ended, each removed by its watcher\n",
           "detached '&' and '^'", c.semaphoresAwaited);
  if (c.clashes > 0)
    printf("  %ld schedulers stopped by libfaketime before they began (a stale shared memory name)\n", c.clashes);
  printf("  watcher: %ld reads, %zu versions seen, %ld ESTALE looked at again, never missing or cut\n", sh.reads,
         sh.versions.size(), sh.staleRetries);
  if (sh.absences > 0)
    printf("  events.shd briefly missing %ld times, at most %ld ms (replaced in two steps by the mount's client)\n", sh.absences,
           sh.longestAbsence);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, &o)) return 2;
  if (FakeTimeLibrary().empty()) {
    fprintf(stderr, "libfaketime.so.1 not found: apt-get install faketime\n");
    return 2;
  }
  TempDir local, logs;
  if (o.views.empty()) o.views.push_back(local.path());
  // A fresh directory of its own inside the shared one, seen through every view.
  std::string sub = "sched-stress-" + std::to_string(getpid());
  std::vector<std::string> dirs;
  for (const std::string& v : o.views) dirs.push_back(v + "/" + sub);
  if (mkdir(dirs[0].c_str(), 0755) != 0) {
    perror(("mkdir " + dirs[0]).c_str());
    return 2;
  }
  for (const std::string& d : dirs) {
    int64_t until = MonotonicMs() + 30000;
    while (!Exists(d)) {
      if (MonotonicMs() > until) {
        fprintf(stderr, "%s does not show in every view: %s\n", sub.c_str(), d.c_str());
        return 2;
      }
      SleepMs(10);
    }
  }
  int result = Run(o, dirs, logs.path());
  if (result != 0 || o.keep) {
    fprintf(stderr, "the directory is kept: %s\n", dirs[0].c_str());
    if (o.views[0] == local.path()) {
      // Moved out of the temporary directory that goes when the test ends.
      std::string kept = std::string(getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/" + sub;
      if (rename(dirs[0].c_str(), kept.c_str()) == 0) fprintf(stderr, "  moved to %s\n", kept.c_str());
    }
    // The schedulers' output too: it tells what each of them did.
    const char* tmp = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
    std::string keptLogs = std::string(tmp) + "/" + sub + ".logs";
    if (rename(logs.path().c_str(), keptLogs.c_str()) == 0) fprintf(stderr, "  the schedulers' output: %s\n", keptLogs.c_str());
  } else {
    nftw(dirs[0].c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  return result;
}
