/*
 * Reads the record in a semaphore file and puts into words who holds it and whether a scheduler
 * would break it. LookAtSemaphore collects the facts once; HolderWords and HolderStateName only
 * interpret that result, for people and for tools.
 */
#include "check/semaphore_holder.h"

#include "check/describe.h"
#include "os/environment.h"
#include "os/files.h"

SemaphoreHolder LookAtSemaphore(const std::string& name) {
  SemaphoreHolder h;
  if (name.empty() || !os::Exists(name.c_str())) return h;
  h.exists = true;
  char record[kRecordSize];
  RecordFile found = ReadRecordFile(name.c_str(), record, sizeof record);
  h.untrusted = found.untrusted;
  h.owner = found.owner;
  // A negative length leaves the holder at its default, and Judge still gets to rule on it.
  if (found.length >= 0) h.holder = ParseRecord(record, found.length);
  h.state = Judge(h.holder);
  return h;
}

std::string HolderWords(const SemaphoreHolder& h, const std::string& name) {
  const Holder& r = h.holder;
  // Comes before the test of the record's kind, or such a file would be described as naming no
  // holder.
  if (h.untrusted) {
    char owner[160];
    os::UserText(h.owner, owner, sizeof owner);
    return std::string("not trusted: ") + Quoted(name) + " is a file of " + owner +
           " (or a link), whose record a scheduler run as root does not take: it is never broken";
  }
  if (r.kind == RecordKind::None || r.kind == RecordKind::Lock)
    return "unknown: " + Quoted(name) +
           " exists but names no holder (made by hand or by another program): it is never broken";
  std::string who = std::string(r.host) + " process " + std::to_string(r.pid);
  // Decided before the state is looked at: even if that process is gone, the semaphore is not
  // broken.
  if (r.kind == RecordKind::Caller)
    return who + ", left for the caller of a '?' entry: it is never broken";
  switch (h.state) {
    case HolderState::Alive: return who + " (alive: the entry waits until it ends)";
    case HolderState::Gone: return who + " (gone: the run that next chooses the entry breaks the semaphore and runs it)";
    case HolderState::Unknown: break;
  }
  return who + " (unknown: a process of another machine, never broken here)";
}

const char* HolderStateName(const SemaphoreHolder& h) {
  if (h.holder.kind == RecordKind::None || h.holder.kind == RecordKind::Lock) return "none";
  if (h.holder.kind == RecordKind::Caller) return "caller";
  switch (h.state) {
    case HolderState::Alive: return "alive";
    case HolderState::Gone: return "gone";
    case HolderState::Unknown: break;
  }
  return "unknown";
}
