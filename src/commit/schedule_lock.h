// The commit lock between scheduler processes, also on several machines
// sharing the directory: a file created exclusively beside the schedule
// (the one primitive that holds on every network file system; fcntl locks
// may be silently local there). It is held only while one change is
// committed, milliseconds, never across an action.
//
// The file records its holder (holder/holder.h), so a reader on another
// machine that sees it empty or short knows to look again. A lock whose
// holder is on this machine and no longer runs, or is this very process (a
// release of its own that failed), is broken at once; one whose holder
// cannot be checked (another machine, unreadable record) is broken with a
// report once it has stood unchanged for the stale bound.
#pragma once

#include "holder/holder.h"
#include "os/files.h"
#include "report/report.h"

extern const char kLockName[];  // "events.lck"

struct LockTimings {
  int staleMilliseconds = 10000;  // unchanged this long: broken, or "held too long"
  int waitMilliseconds = 30000;   // give up waiting after this long in all
};

struct LockToken {
  char record[kRecordSize];  // what this process wrote into the lock file
  int length = 0;
  // Made ready beforehand (PrepareScheduleLock): the lock is then taken by
  // naming this file, which needs no new space on the disk.
  os::PreparedFile prepared;
};

enum class LockResult {
  Taken,
  HeldTooLong,  // a live holder on this machine kept it past the stale bound, or the wait ran out
  Unusable,     // the lock file cannot be created here (a broken or read-only directory)
};

// Makes the lock file ready, record and all, for a later TakeScheduleLock
// with this token, where the file system can make a file with no name yet
// (os::PrepareFile); elsewhere (network file systems, Windows) the lock is
// made as it is taken. 0, or -1 (errno set).
int PrepareScheduleLock(LockToken& token);

// Waits for and takes the lock; reports a lock it breaks. Unusable leaves
// errno set.
LockResult TakeScheduleLock(LockToken& token, const ReportContext& report, const LockTimings& timings = {});

// One attempt, breaking only a lock whose holder is known to be dead.
bool TryScheduleLock(LockToken& token);

// The lock file is still the one this process wrote (nobody broke it).
bool StillHeld(const LockToken& token);

// Removes the lock file if it is still ours.
void ReleaseScheduleLock(const LockToken& token);
