// Power loss at any moment of a run. The run's every change to its files is
// recorded, in order (os::JournalFileEvents); for each point of that
// sequence the test builds what a power loss there would keep, where only
// flushed data and only names whose directory was flushed survive, and
// checks that events.shd is one whole version the run published (or the
// first), and that the next run on what is left ends normally and leaves
// the schedule as a run without the power loss does.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "os/clock.h"
#include "os/fault.h"
#include "os/test_hooks.h"
#include "support/scheduler_in_process.h"
#include "support/temp_dir.h"

namespace {

// Sunday 10 March 2024, 12:00:00.
os::DateTime Frozen() { return os::DateTime{2024, 3, 10, 0, 12, 0, 0, 0}; }
// A day on, when the entries with semaphores are due again.
os::DateTime DayAfter() { return os::DateTime{2024, 3, 11, 1, 12, 0, 0, 0}; }

// What the disk holds for the files of one directory, kept the pessimistic
// way: a file's data as of its last flush, a name as of its directory's.
class DiskModel {
 public:
  explicit DiskModel(const std::map<std::string, std::string>& files) {
    for (const auto& [name, bytes] : files) {
      size_t inode = New(bytes);
      inodes_[inode].synced = bytes;
      names_[name] = durable_[name] = inode;
    }
  }

  void Apply(const os::FileEvent& e) {
    using K = os::FileEvent;
    switch (e.kind) {
      case K::Create:
        if (!e.append || !names_.count(e.name)) names_[e.name] = New("");
        Opened(e.handle, names_[e.name], e.append);
        break;
      case K::Open:
        if (names_.count(e.name)) Opened(e.handle, names_[e.name], false);
        break;
      case K::CreateWhole:
        names_[e.name] = New(e.bytes);
        if (e.flushed) inodes_[names_[e.name]].synced = e.bytes;
        break;
      case K::Write: {
        auto h = handles_.find(e.handle);
        if (h == handles_.end()) break;  // a file being made whole before it has a name
        std::string& data = inodes_[h->second.inode].data;
        size_t at = h->second.append ? data.size() : h->second.position;
        if (data.size() < at + e.bytes.size()) data.resize(at + e.bytes.size());
        data.replace(at, e.bytes.size(), e.bytes);
        h->second.position = at + e.bytes.size();
        break;
      }
      case K::Sync:
        if (handles_.count(e.handle)) {
          Inode& inode = inodes_[handles_[e.handle].inode];
          inode.synced = inode.data;
        }
        break;
      case K::Close:
        handles_.erase(e.handle);
        break;
      case K::Rename:
        if (names_.count(e.name)) {
          names_[e.to] = names_[e.name];
          names_.erase(e.name);
        }
        break;
      case K::Link:
        if (names_.count(e.name)) names_[e.to] = names_[e.name];
        break;
      case K::Remove:
        names_.erase(e.name);
        break;
      case K::Unnamed:
        Opened(e.handle, New(""), false);
        break;
      case K::Named:
        if (handles_.count(e.handle)) names_[e.name] = handles_[e.handle].inode;
        break;
      case K::SyncDirectory:
        // Only the schedule's directory is flushed; every name here lies in it.
        durable_ = names_;
        break;
    }
  }

  // The data a name has now, as the running system sees it.
  std::string Current(const std::string& name) const {
    auto n = names_.find(name);
    return n == names_.end() ? "" : inodes_[n->second].data;
  }

  // The files a power loss now would leave.
  std::map<std::string, std::string> AfterPowerLoss() const {
    std::map<std::string, std::string> files;
    for (const auto& [name, inode] : durable_) files[name] = inodes_[inode].synced;
    return files;
  }

 private:
  struct Inode {
    std::string data, synced;
  };
  struct Open {
    size_t inode;
    bool append;
    size_t position = 0;
  };
  size_t New(const std::string& bytes) {
    inodes_.push_back(Inode{bytes, ""});
    return inodes_.size() - 1;
  }
  void Opened(int handle, size_t inode, bool append) { handles_[handle] = Open{inode, append}; }

  std::vector<Inode> inodes_;
  std::map<std::string, size_t> names_, durable_;
  std::map<int, Open> handles_;
};

void Lay(const TempDir& home, const std::map<std::string, std::string>& files) {
  for (const std::string& name : ListDirectory(home.path())) unlink((home / name).c_str());
  for (const auto& [name, bytes] : files) WriteFile(home / name, bytes, name == "sched" ? 0755 : 0644);
}

// The schedule: waited and detached actions that hold their own semaphore,
// one that runs once, one without a semaphore.
// The system's own programs and interpreter, found along PATH.
#ifdef _WIN32
#define TOUCH "cmd /c type nul >"
#define ECHO_B "echo b>>ran-b"
#else
#define TOUCH "touch "
#define ECHO_B "echo b >>ran-b"
#endif
const char kSchedule[] =
    "; every change to this file must survive a power loss whole\r\n"
    "9.03.2024 12:00 1.00:00 a.sem a.sem @" TOUCH "ran-a\r\n"
    "10.03.2024 11:00 0:00 nul nul !" ECHO_B "\r\n"
    "10.03.2024 11:30 1:00 d.sem d.sem ^" TOUCH "ran-d\r\n"
    "10.03.2024 11:45 2:00 nul nul @" TOUCH "ran-e\r\n";

TEST(PowerLoss, AtEveryPointTheScheduleIsOneWholeVersionAndTheNextRunRecovers) {
  TempDir home;
  const std::map<std::string, std::string> first = {{"sched", ""}, {"events.shd", kSchedule}};

  // The run without a power loss, and what it leaves.
  Lay(home, first);
  InProcessRun clean = RunInProcess(home.path(), Frozen, -1);
  ASSERT_EQ(clean.codes, std::vector<int>{0}) << clean.console;
  const std::string finished = ReadFile(home / "events.shd");
  ASSERT_NE(finished, kSchedule);

  // The same run, journaled.
  Lay(home, first);
  std::vector<os::FileEvent> journal;
  InProcessRun recorded = RunInProcess(
      home.path(), Frozen, -1, [&] { os::JournalFileEvents(&journal); }, [] { os::JournalFileEvents(nullptr); });
  ASSERT_EQ(recorded.codes, std::vector<int>{0});
  ASSERT_EQ(ReadFile(home / "events.shd"), finished);

  // Every version published: what events.tmp held as it took events.shd's place.
  std::set<std::string> versions = {kSchedule};
  {
    DiskModel disk(first);
    for (const os::FileEvent& e : journal) {
      if (e.kind == os::FileEvent::Rename && e.to == "events.shd") versions.insert(disk.Current(e.name));
      disk.Apply(e);
    }
  }
  EXPECT_EQ(versions.size(), 5u);  // the first, and one for each entry run
  EXPECT_TRUE(versions.count(finished));

  DiskModel disk(first);
  int syncs = 0, directorySyncs = 0, breaks = 0;
  for (size_t point = 0; point <= journal.size(); ++point) {
    if (point > 0) {
      const os::FileEvent& e = journal[point - 1];
      disk.Apply(e);
      syncs += e.kind == os::FileEvent::Sync;
      directorySyncs += e.kind == os::FileEvent::SyncDirectory;
    }
    std::map<std::string, std::string> left = disk.AfterPowerLoss();
    SCOPED_TRACE("power lost after " + std::to_string(point) + " of " + std::to_string(journal.size()) +
                 " changes");
    ASSERT_TRUE(left.count("events.shd"));
    EXPECT_TRUE(versions.count(left["events.shd"])) << "events.shd:\n" << left["events.shd"];

    Lay(home, left);
    InProcessRun next = RunInProcess(home.path(), Frozen, -1);
    EXPECT_EQ(next.codes, std::vector<int>{0}) << next.console;
    for (const char* bad : {"Can't", "ERROR", "Passing over", "stale lock"})
      EXPECT_EQ(next.console.find(bad), std::string::npos) << next.console;
    breaks += next.console.find("Breaking stale semaphore") != std::string::npos;
    EXPECT_EQ(ReadFile(home / "events.shd"), finished);
    // The scan tests a condition only for an entry it would choose: a
    // semaphore that the disk kept after its entry had moved on stays until
    // the entry is due again, and the run then breaks it.
    if (FileExists(home / "a.sem") || FileExists(home / "d.sem")) {
      InProcessRun later = RunInProcess(home.path(), DayAfter, -1);
      EXPECT_EQ(later.codes, std::vector<int>{0}) << later.console;
      EXPECT_NE(later.console.find("Breaking stale semaphore"), std::string::npos) << later.console;
      breaks += 1;
    }
    for (const std::string& name : ListDirectory(home.path()))
      EXPECT_TRUE(name == "sched" || name == "events.shd" || name == "log.txt" || name.rfind("ran-", 0) == 0)
          << name << " left";
  }
  // The loop is only as good as the points it reaches.
  EXPECT_GE(syncs, 6);           // events.tmp four times, two semaphores
  EXPECT_GE(directorySyncs, 4);  // after each replace
  EXPECT_GT(breaks, 0);          // a semaphore kept by the disk, its holder gone
  printf("power loss: %zu points, %d flushes, %d directory flushes; %d runs broke a semaphore\n",
         journal.size() + 1, syncs, directorySyncs, breaks);
}

}  // namespace
