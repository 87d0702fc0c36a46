// What the conditions ask of a file system: the names of a directory and
// the kind of one entry. The answers a scan keeps, and its index of names,
// are the conditions layer's (conditions/conditions.h); these are the
// system calls under them.
#pragma once

#include <cstdint>
#include <string_view>

namespace os {

// What a listing knows of a name's kind.
enum class EntryKind : uint8_t { NotDirectory, Directory, Unknown };

// Calls add(context, name, kind) for each name of directory `dir` that a
// condition may see (hidden ones left out: POSIX a name beginning with '.',
// Windows the hidden and system attributes). False, with *error, when it
// cannot be listed. Asks the fault injector nothing: ConditionFault does.
using AddListedName = void (*)(void* context, std::string_view name, EntryKind kind);
bool ListNames(const char* dir, AddListedName add, void* context, int* error);

// Whether `path` (a listed name of unknown kind, with its directory) is a
// directory.
bool IsDirectoryEntry(const char* path);

// Whether an entry named exactly `path` exists that a condition sees: not a
// directory, and on Windows neither hidden nor system.
bool SeenByName(const char* path);

// Whether an entry of exactly this name may exist: anything but "no such
// entry" counts, since a probe that cannot tell must not let a listing
// answer for names it may not hold.
bool EntryMayExist(const char* path);

// Whether this system's file names match regardless of ASCII case, so that
// listed names and patterns are compared folded.
bool NamesFoldCase();

// What the fault injector says of one condition's test (Op::List for a
// pattern, Op::Stat for a name): 0 to go on, else the errno it fails with
// (set in errno too).
int ConditionFault(bool pattern);

// Whether some entry matching `pattern` exists that is neither a directory
// nor hidden: the plain test, a lookup or one listing until a match, the
// reference a scan's kept answers are tested against. Only the last
// component may hold '*' (any run) and '?' (one character), matched by
// MatchesPattern (os/path.h) against the names as they are written (on
// Windows the long names only); '[' is ordinary.
bool AnyMatch(const char* pattern);

}  // namespace os
