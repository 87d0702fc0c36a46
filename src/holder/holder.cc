#include "holder/holder.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "os/environment.h"
#include "os/files.h"

namespace {

constexpr char kEndMarker[] = "end\n";

struct KindLine {
  RecordKind kind;
  const char* line;
};
const KindLine kKinds[] = {
    {RecordKind::Lock, "sched lock\n"},
    {RecordKind::Semaphore, "sched semaphore\n"},
    {RecordKind::Caller, "sched semaphore for the caller\n"},
};

// The directory part of `name`, for the breakers' turns.
void DirectoryOf(const char* name, char* out, size_t size) {
  const char* slash = strrchr(name, '/');
  size_t len = !slash ? 0 : slash == name ? 1 : static_cast<size_t>(slash - name);
  if (len == 0 || len >= size) {
    snprintf(out, size, ".");
    return;
  }
  memcpy(out, name, len);
  out[len] = '\0';
}

}  // namespace

int FormatRecord(RecordKind kind, unsigned pid, char* out, int size) {
  const char* first = "";
  for (const KindLine& k : kKinds)
    if (k.kind == kind) first = k.line;
  char host[256] = "?", boot[64] = "";
  os::HostName(host, sizeof host);
  os::BootId(boot, sizeof boot);
  int n = snprintf(out, static_cast<size_t>(size), "%shost %s\nboot %s\npid %u\nstart %llu\n%s", first, host, boot,
                   pid, static_cast<unsigned long long>(os::ProcessStartTime(pid)), kEndMarker);
  return n < size ? n : size - 1;
}

Holder ParseRecord(const char* text, int length) {
  Holder h;
  int marker = static_cast<int>(sizeof kEndMarker) - 1;
  if (length < marker || strcmp(text + length - marker, kEndMarker) != 0) return h;
  RecordKind kind = RecordKind::None;
  for (const KindLine& k : kKinds)
    if (strncmp(text, k.line, strlen(k.line)) == 0) kind = k.kind;
  const char* host = strstr(text, "\nhost ");
  const char* boot = strstr(text, "\nboot ");
  const char* pid = strstr(text, "\npid ");
  const char* start = strstr(text, "\nstart ");
  if (kind == RecordKind::None || !host || !boot || !pid || !start) return h;
  sscanf(host + 6, "%255[^\n]", h.host);
  sscanf(boot + 6, "%63[^\n]", h.boot);
  h.pid = static_cast<unsigned>(strtoul(pid + 5, nullptr, 10));
  h.start = strtoull(start + 7, nullptr, 10);
  h.kind = kind;
  return h;
}

namespace {

// As root, whether the open file is another user's (neither root's nor the
// scheduler's), or, where it could not be opened, a link by its name is.
bool Untrusted(os::Handle h, const char* name, RecordFile* r) {
  os::FileStatus st;
  if (h != os::kNoHandle ? os::StatusOf(h, &st) != 0 : os::StatusOf(name, &st) != 0) return false;
  r->owner = st.owner;
  r->untrusted = h == os::kNoHandle || (st.owner != 0 && st.owner != os::EffectiveUser());
  return r->untrusted;
}

}  // namespace

RecordFile ReadRecordFile(const char* name, char* out, int size) {
  RecordFile r;
  out[0] = '\0';
  bool root = os::EffectiveUser() == 0;
  os::Handle h = os::OpenReadOnly(name, !root);
  if (h == os::kNoHandle) {
    if (root && os::IsLinkRefused(errno) && Untrusted(h, name, &r)) r.length = 0;
    return r;
  }
  if (root && Untrusted(h, name, &r)) {
    os::CloseFile(h);
    r.length = 0;
    return r;
  }
  int used = 0;
  while (used < size - 1) {
    ssize_t n = os::ReadBytes(h, out + used, static_cast<size_t>(size - 1 - used));
    if (n < 0) {
      os::CloseFile(h);
      return r;
    }
    if (n == 0) break;
    used += static_cast<int>(n);
  }
  os::CloseFile(h);
  out[used] = '\0';
  r.length = used;
  return r;
}

bool HeldByAnother(const char* name, const char* record, int length) {
  char found[kRecordSize];
  int n = ReadRecordFile(name, found, sizeof found).length;
  if (n <= 0 || (n == length && memcmp(found, record, static_cast<size_t>(n)) == 0)) return false;
  return ParseRecord(found, n).kind != RecordKind::None;
}

HolderState Judge(const Holder& h) {
  if (h.kind == RecordKind::None) return HolderState::Unknown;
  char host[256] = "?", boot[64] = "";
  os::HostName(host, sizeof host);
  os::BootId(boot, sizeof boot);
  if (strcmp(host, h.host) != 0) return HolderState::Unknown;
  if (boot[0] && h.boot[0] && strcmp(boot, h.boot) != 0) return HolderState::Gone;  // since rebooted
  if (!os::ProcessExists(h.pid)) return HolderState::Gone;
  // The same id given to a later process.
  if (h.start != 0 && os::ProcessStartTime(h.pid) != h.start) return HolderState::Gone;
  return HolderState::Alive;
}

// In their turn, breakers read the file again: the one they then find, a
// gone holder's, can neither be released nor replaced by anyone else before
// they delete it. Moving it aside and looking there, the way left where the
// directory cannot be locked, lets a third process take the name in
// between, and the breaker then removes a live holder's file.
bool BreakStale(const char* name, const char* staleRecord, int64_t deadline) {
  char dir[4096], aside[4200], record[kRecordSize];
  DirectoryOf(name, dir, sizeof dir);
  snprintf(aside, sizeof aside, "%s.%u.broken", name, os::ProcessId());
  os::Handle turn = os::LockDirectory(dir, deadline);
  if (turn != os::kNoHandle) {
    int n = ReadRecordFile(name, record, sizeof record).length;
    if (n < 0) record[0] = '\0';
    bool stale = (n >= 0 || os::Exists(name)) && strcmp(record, staleRecord) == 0;
    bool gone = true;
    if (stale && os::RemoveFile(name) != 0) {
      // Where it cannot be deleted, it may still be moved out of the way.
      gone = os::ReplaceFile(name, aside) == 0;
      if (gone) os::RemoveFile(aside);
    }
    os::CloseFile(turn);
    return gone;
  }
  // The turn is someone's, held past the deadline: the way below would race them.
  if (errno == ETIMEDOUT) return false;
  if (os::ReplaceFile(name, aside) != 0) return !os::Exists(name);
  int n = ReadRecordFile(aside, record, sizeof record).length;
  if (n >= 0 && strcmp(record, staleRecord) != 0 && os::RenameNoReplace(aside, name) == 0) return true;
  os::RemoveFile(aside);
  return true;
}
