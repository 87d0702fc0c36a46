#include "commit/schedule_lock.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "holder/holder.h"
#include "os/clock.h"
#include "os/environment.h"
#include "os/files.h"
#include "report/report.h"

const char kLockName[] = "events.lck";

namespace {

void FormatLockRecord(LockToken& token) {
  token.length = FormatRecord(RecordKind::Lock, os::ProcessId(), token.record, sizeof token.record);
}

// The lock's holder: only a whole lock record names one.
HolderState Check(const char* record, int length, Holder* holder) {
  *holder = ParseRecord(record, length);
  if (holder->kind != RecordKind::Lock) {
    holder->kind = RecordKind::None;
    return HolderState::Unknown;
  }
  HolderState state = Judge(*holder);
  // Our own record while we ask for the lock: a release of ours that could
  // not read it back or delete it. Only the main thread takes the lock, never
  // twice, so waiting for it would only wait for ourselves.
  if (state == HolderState::Alive && holder->pid == os::ProcessId()) return HolderState::Gone;
  return state;
}

// False when the breakers' turn could not be had by `deadline`.
bool Break(const char* staleRecord, int64_t deadline) { return BreakStale(kLockName, staleRecord, deadline); }

// One exclusive create: 1 taken, 0 someone holds it, -1 it cannot be made here.
// The record is in the file from the moment it has the lock's name: a holder
// killed between creating the lock and writing it would leave a lock that
// names nobody, which every scheduler would have to wait out.
int Attempt(LockToken& token) {
  bool ready = token.prepared.handle != os::kNoHandle || !token.prepared.aside.empty();
  int made = ready ? os::NamePrepared(token.prepared, kLockName)
                   : os::CreateWhole(kLockName, token.record, static_cast<size_t>(token.length), 0644);
  // Made here and by another at once (smbnetfs): theirs, as it reads.
  if (made == 0) return HeldByAnother(kLockName, token.record, token.length) ? 0 : 1;
  int saved = errno;
  // Some network file systems say EPERM where the name is merely taken.
  if (saved == EEXIST || os::Exists(kLockName)) return 0;
  errno = saved;
  return -1;
}

}  // namespace

int PrepareScheduleLock(LockToken& token) {
  FormatLockRecord(token);
  // Only a file with no name yet can take the lock's name as one step: a
  // file of a name of our own is renamed by a link, whose loser sshfs may
  // tell by EPERM after the winner has let the name go. There the lock is
  // made when it is taken, as it always was.
  if (os::PrepareFile(kLockName, 0644, &token.prepared, true) != 0) return errno == EOPNOTSUPP ? 0 : -1;
  if (os::WriteBytes(token.prepared.handle, token.record, static_cast<size_t>(token.length)) == token.length) return 0;
  int saved = errno;
  os::DiscardPrepared(token.prepared);
  errno = saved;
  return -1;
}

LockResult TakeScheduleLock(LockToken& token, const ReportContext& report, const LockTimings& timings) {
  // A prepared file holds the record already.
  if (token.prepared.handle == os::kNoHandle && token.prepared.aside.empty()) FormatLockRecord(token);
  int64_t begin = os::MonotonicMilliseconds();
  char seen[kRecordSize] = {};
  int64_t seenSince = begin;
  int pause = 1;
  bool toldUntrusted = false;
  for (;;) {
    int a = Attempt(token);
    if (a > 0) return LockResult::Taken;
    if (a < 0) return LockResult::Unusable;
    int64_t now = os::MonotonicMilliseconds();
    // Checked on every round, also right after breaking a lock: a break that
    // keeps failing must not keep us here.
    if (now - begin >= timings.waitMilliseconds) return LockResult::HeldTooLong;
    char record[kRecordSize];
    RecordFile found = ReadRecordFile(kLockName, record, sizeof record);
    if (found.untrusted && !toldUntrusted) {
      ReportUntrustedRecord(report, kLockName, found.owner);
      toldUntrusted = true;
    }
    int n = found.length;
    // A lock that is there but cannot be read names nobody we could check.
    if (n < 0 && os::Exists(kLockName)) {
      record[0] = '\0';
      n = 0;
    }
    if (n >= 0) {
      Holder holder;
      HolderState hs = Check(record, n, &holder);
      // A turn held past the wait (by anyone who can read the directory)
      // ends the wait as a live holder would.
      if (hs == HolderState::Gone) {
        if (!Break(record, begin + timings.waitMilliseconds)) return LockResult::HeldTooLong;
        continue;
      }
      if (strcmp(record, seen) != 0) {
        strcpy(seen, record);
        seenSince = now;
      } else if (now - seenSince >= timings.staleMilliseconds) {
        if (hs == HolderState::Alive) return LockResult::HeldTooLong;
        bool named = holder.kind != RecordKind::None;
        ReportLockBroken(report, named ? holder.host : "?", named ? holder.pid : 0);
        if (!Break(record, begin + timings.waitMilliseconds)) return LockResult::HeldTooLong;
        seen[0] = '\0';
        continue;
      }
    }
    os::SleepMilliseconds(pause);
    if (pause < 20) pause *= 2;
  }
}

bool TryScheduleLock(LockToken& token) {
  FormatLockRecord(token);
  for (int tries = 0; tries < 2; ++tries) {
    int a = Attempt(token);
    if (a != 0) return a > 0;
    char record[kRecordSize];
    int n = ReadRecordFile(kLockName, record, sizeof record).length;
    Holder holder;
    // At once or not at all: this is no wait.
    if (n < 0 || Check(record, n, &holder) != HolderState::Gone || !Break(record, os::MonotonicMilliseconds()))
      return false;
  }
  return false;
}

bool StillHeld(const LockToken& token) {
  char record[kRecordSize];
  int n = ReadRecordFile(kLockName, record, sizeof record).length;
  return n == token.length && memcmp(record, token.record, static_cast<size_t>(n)) == 0;
}

void ReleaseScheduleLock(const LockToken& token) {
  if (StillHeld(token)) os::RemoveFile(kLockName);
}
