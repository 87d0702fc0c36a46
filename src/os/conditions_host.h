// For the conditions code of the os layer only: what each system lists and
// tests for it. The answers, the caching and the index are shared
// (conditions.cc); these are the system calls under them.
#pragma once

#include <cstdint>
#include <vector>

#include "os/name_index.h"

namespace os::host {

// What is known of a listed name's kind.
enum : uint8_t { kNotDirectory, kDirectory, kKindUnknown };

// Adds to `index` the names of directory `dir` that a condition may see
// (hidden ones left out: POSIX a name beginning with '.', Windows the hidden
// and system attributes), and to `kinds` what is known of each. False, with
// *error, when it cannot be listed.
bool ListNames(const char* dir, NameIndex& index, std::vector<uint8_t>& kinds, int* error);

// Whether `path` (a listed name of unknown kind, with its directory) is a
// directory.
bool IsDirectoryEntry(const char* path);

// Whether an entry named exactly `path` exists that a condition sees: not a
// directory, and on Windows neither hidden nor system.
bool SeenByName(const char* path);

// Whether an entry of exactly this name may exist: anything but "no such
// entry" counts, since a probe that cannot tell must not let a listing
// answer for names it may not hold.
bool Exists(const char* path);

// Whether this system's file names match regardless of ASCII case, so that
// listed names and patterns are compared folded.
bool FoldsCase();

}  // namespace os::host
