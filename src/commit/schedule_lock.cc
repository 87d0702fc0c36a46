#include "commit/schedule_lock.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os/clock.h"
#include "os/environment.h"
#include "os/files.h"
#include "report/report.h"

const char kLockName[] = "events.lck";

namespace {

constexpr char kEndMarker[] = "end\n";

struct Holder {
  bool complete = false;  // the record was read whole, end marker included
  char host[256] = {};
  char boot[64] = {};
  unsigned pid = 0;
  unsigned long long start = 0;
};

void FormatRecord(LockToken& token) {
  char host[256] = "?", boot[64] = "";
  os::HostName(host, sizeof host);
  os::BootId(boot, sizeof boot);
  unsigned pid = os::ProcessId();
  int n = snprintf(token.record, sizeof token.record, "sched lock\nhost %s\nboot %s\npid %u\nstart %llu\n%s", host,
                   boot, pid, static_cast<unsigned long long>(os::ProcessStartTime(pid)), kEndMarker);
  token.length = n < static_cast<int>(sizeof token.record) ? n : static_cast<int>(sizeof token.record) - 1;
}

// The lock file's record: its length, or -1 when there is none to read.
int ReadRecord(const char* name, char* out, int size) {
  os::Handle h = os::OpenReadOnly(name);
  if (h == os::kNoHandle) return -1;
  int used = 0;
  while (used < size - 1) {
    ssize_t n = os::ReadBytes(h, out + used, static_cast<size_t>(size - 1 - used));
    if (n <= 0) break;
    used += static_cast<int>(n);
  }
  os::CloseFile(h);
  out[used] = '\0';
  return used;
}

Holder ParseRecord(const char* record, int length) {
  Holder h;
  int marker = static_cast<int>(sizeof kEndMarker) - 1;
  if (length < marker || strcmp(record + length - marker, kEndMarker) != 0) return h;
  const char* host = strstr(record, "\nhost ");
  const char* boot = strstr(record, "\nboot ");
  const char* pid = strstr(record, "\npid ");
  const char* start = strstr(record, "\nstart ");
  if (!host || !boot || !pid || !start) return h;
  sscanf(host + 6, "%255[^\n]", h.host);
  sscanf(boot + 6, "%63[^\n]", h.boot);
  h.pid = static_cast<unsigned>(strtoul(pid + 5, nullptr, 10));
  h.start = strtoull(start + 7, nullptr, 10);
  h.complete = true;
  return h;
}

enum class HolderState { Alive, Dead, Unknown };

HolderState Check(const Holder& h) {
  if (!h.complete) return HolderState::Unknown;
  char host[256] = "?", boot[64] = "";
  os::HostName(host, sizeof host);
  os::BootId(boot, sizeof boot);
  if (strcmp(host, h.host) != 0) return HolderState::Unknown;
  if (boot[0] && h.boot[0] && strcmp(boot, h.boot) != 0) return HolderState::Dead;  // since rebooted
  if (!os::ProcessExists(h.pid)) return HolderState::Dead;
  // The same id given to a later process.
  if (h.start != 0 && os::ProcessStartTime(h.pid) != h.start) return HolderState::Dead;
  // Our own record while we ask for the lock: a release of ours that could
  // not read it back or delete it. Only the main thread takes the lock, never
  // twice, so waiting for it would only wait for ourselves.
  if (h.pid == os::ProcessId()) return HolderState::Dead;
  return HolderState::Alive;
}

// Deletes the stale lock, but only if it is still the record judged stale:
// another breaker may have been quicker, and a fresh lock taken since.
// Breakers take turns through a lock on the directory and look again in
// their turn; the lock they then find, a dead or stale holder's, can neither
// be released nor replaced by anyone else before they delete it. Moving it
// aside and looking there, the way left where the directory cannot be
// locked, lets a third scheduler take the lock in between, and the breaker
// then removes a live holder's lock.
void Break(const char* staleRecord) {
  char aside[64];
  snprintf(aside, sizeof aside, "%s.%u.broken", kLockName, os::ProcessId());
  char record[512];
  os::Handle turn = os::LockDirectory(".");
  if (turn != os::kNoHandle) {
    int n = ReadRecord(kLockName, record, sizeof record);
    if (n < 0) record[0] = '\0';
    // Where it cannot be deleted, it may still be moved out of the way.
    if ((n >= 0 || os::Exists(kLockName)) && strcmp(record, staleRecord) == 0 && os::RemoveFile(kLockName) != 0 &&
        os::ReplaceFile(kLockName, aside) == 0)
      os::RemoveFile(aside);
    os::CloseFile(turn);
    return;
  }
  if (os::ReplaceFile(kLockName, aside) != 0) return;
  int n = ReadRecord(aside, record, sizeof record);
  if (n >= 0 && strcmp(record, staleRecord) != 0 && os::RenameNoReplace(aside, kLockName) == 0) return;
  os::RemoveFile(aside);
}

// One exclusive create: 1 taken, 0 someone holds it, -1 it cannot be made here.
// The record is in the file from the moment it has the lock's name: a holder
// killed between creating the lock and writing it would leave a lock that
// names nobody, which every scheduler would have to wait out.
int Attempt(LockToken& token) {
  if (os::CreateWhole(kLockName, token.record, static_cast<size_t>(token.length), 0644) == 0) return 1;
  // Some network file systems say EPERM where the name is merely taken.
  if (errno == EEXIST || os::Exists(kLockName)) return 0;
  return -1;
}

}  // namespace

LockResult TakeScheduleLock(LockToken& token, const ReportContext& report, const LockTimings& timings) {
  FormatRecord(token);
  int64_t begin = os::MonotonicMilliseconds();
  char seen[512] = {};
  int64_t seenSince = begin;
  int pause = 1;
  for (;;) {
    int a = Attempt(token);
    if (a > 0) return LockResult::Taken;
    if (a < 0) return LockResult::Unusable;
    int64_t now = os::MonotonicMilliseconds();
    // Checked on every round, also right after breaking a lock: a break that
    // keeps failing must not keep us here.
    if (now - begin >= timings.waitMilliseconds) return LockResult::HeldTooLong;
    char record[512];
    int n = ReadRecord(kLockName, record, sizeof record);
    // A lock that is there but cannot be read names nobody we could check.
    if (n < 0 && os::Exists(kLockName)) {
      record[0] = '\0';
      n = 0;
    }
    if (n >= 0) {
      Holder holder = ParseRecord(record, n);
      HolderState hs = Check(holder);
      if (hs == HolderState::Dead) {
        Break(record);
        continue;
      }
      if (strcmp(record, seen) != 0) {
        strcpy(seen, record);
        seenSince = now;
      } else if (now - seenSince >= timings.staleMilliseconds) {
        if (hs == HolderState::Alive) return LockResult::HeldTooLong;
        ReportLockBroken(report, holder.complete ? holder.host : "?", holder.complete ? holder.pid : 0);
        Break(record);
        seen[0] = '\0';
        continue;
      }
    }
    os::SleepMilliseconds(pause);
    if (pause < 20) pause *= 2;
  }
}

bool TryScheduleLock(LockToken& token) {
  FormatRecord(token);
  for (int tries = 0; tries < 2; ++tries) {
    int a = Attempt(token);
    if (a != 0) return a > 0;
    char record[512];
    int n = ReadRecord(kLockName, record, sizeof record);
    if (n < 0 || Check(ParseRecord(record, n)) != HolderState::Dead) return false;
    Break(record);
  }
  return false;
}

bool StillHeld(const LockToken& token) {
  char record[512];
  int n = ReadRecord(kLockName, record, sizeof record);
  return n == token.length && memcmp(record, token.record, static_cast<size_t>(n)) == 0;
}

void ReleaseScheduleLock(const LockToken& token) {
  if (StillHeld(token)) os::RemoveFile(kLockName);
}
