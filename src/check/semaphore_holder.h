// Who holds an entry's semaphore right now, as a scheduler would judge it,
// so a user can see why an entry waits.
#pragma once

#include <string>

#include "holder/holder.h"

struct SemaphoreHolder {
  bool exists = false;  // the file is there
  Holder holder;        // kind None: it names nobody
  HolderState state = HolderState::Unknown;
  bool untrusted = false;  // as root, another user's file: read as naming nobody
  unsigned owner = 0;      // of an untrusted file
};

// The (expanded) semaphore `name` as it is now; nothing for an empty name.
SemaphoreHolder LookAtSemaphore(const std::string& name);

// "vm process 5671 (alive: ...)", in words; only for a file that exists.
std::string HolderWords(const SemaphoreHolder& h, const std::string& name);

// "alive", "gone", "unknown", "caller" (a '?' entry's, never broken) or
// "none" (no record), for tools.
const char* HolderStateName(const SemaphoreHolder& h);
