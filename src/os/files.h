// Files and directories. Every operation reports through its result and
// leaves errno set on failure; none prints, retries or exits. Every file is
// opened close-on-exec, so no started program inherits the schedule, the log
// or a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>

namespace os {

// An open file. What it holds (a POSIX descriptor, a Windows handle) is the
// os layer's business: others only pass it back and compare it with
// kNoHandle.
enum class Handle : intptr_t {};
constexpr Handle kNoHandle = static_cast<Handle>(-1);

// The error a network file system gives for a file that another machine
// replaced under an open handle or a cached name (POSIX ESTALE); false on
// systems that have no such error.
bool IsStale(int error);

// An existing file, opened for reading and writing (so a read-only file
// fails), raw. kNoHandle when missing or not openable.
Handle OpenExisting(const char* name);

// A new, empty raw file (permission bits `mode` less the umask) opened for
// reading and writing; fails atomically (errno EEXIST) when the name exists,
// and never follows a symbolic link.
Handle CreateExclusive(const char* name, unsigned mode = 0666);

// A new file holding exactly the n bytes; fails (errno EEXIST) when the name
// exists. It appears with all its bytes or not at all: written unnamed and
// then named where the file system can (Linux O_TMPFILE: ext4, xfs, btrfs,
// tmpfs), else written as NAME.<pid>.new and linked to the name (NFS,
// GlusterFS; on Windows renamed to it without replacing), so a process
// killed meanwhile leaves no empty file under the name. Only where neither
// works is it created empty and then written (and removed again if that
// falls short). With `flush` the bytes are on the disk before the file has
// the name. 0, or -1.
int CreateWhole(const char* name, const void* bytes, size_t n, unsigned mode, bool flush = false);

// Waits for an exclusive lock on the directory, held until the handle is
// closed or the process ends: a turn among the processes of this machine,
// and among those of other machines where the file system's lock holds
// between mounts. POSIX: an flock on the directory itself. Windows: a lock on
// the hidden file "sched.turn" in it, deleted again by the last one out.
// kNoHandle where the directory cannot be locked.
Handle LockDirectory(const char* dir);

// An existing file opened for reading only (records other processes wrote).
// A named pipe is opened without waiting for a writer, and a terminal does
// not become the controlling one: a condition file may be anything.
Handle OpenReadOnly(const char* name);

// The log: opened for appending, created when missing, so every write lands
// at the current end even when several processes share it.
Handle OpenLog(const char* name);

// Byte count, 0 at end of file, -1 on error.
ssize_t ReadBytes(Handle h, void* buffer, size_t n);

// Raw write: n, fewer on a full disk, -1 on error.
ssize_t WriteBytes(Handle h, const void* bytes, size_t n);

// Text write: every LF goes out as CR LF. Returns n when every byte went out,
// fewer or -1 otherwise (the count is of bytes given, not bytes stored).
ssize_t WriteText(Handle h, const char* text, size_t n);

// Flushes the file's data to the disk: 0 or -1.
int SyncFile(Handle h);

// 0 or -1 (a failed close can be the first report of a failed write).
int CloseFile(Handle h);

// Gives `to` the permission bits of `from`: 0 or -1.
int CopyPermissions(Handle from, Handle to);

// Some entry of exactly this name exists, of any kind (a link is not followed).
bool Exists(const char* name);

// Some entry matching the pattern exists that is neither a directory nor
// hidden (POSIX: its name begins with '.'; Windows: the hidden or system
// attribute). Only the last component may hold '*' (any run) and '?' (one
// character), matched by MatchesPattern (os/path.h) against the names as
// they are written (on Windows the long names only); '[' is ordinary.
bool AnyMatch(const char* pattern);

// What one scan of the schedule learns about its conditions, so that a
// condition costs about the same whether the schedule has 5 or 5,000 of them
// and whether its directory holds 5 or 5,000 names. Made empty per scan;
// nothing is kept until a condition is tested.
struct DirectoryListings {
  DirectoryListings();
  ~DirectoryListings();
  DirectoryListings(const DirectoryListings&) = delete;
  DirectoryListings& operator=(const DirectoryListings&) = delete;
  struct Kept;
  std::unique_ptr<Kept> kept;
};

// AnyMatch, answered for the scan that `listings` belongs to:
// - each condition's answer is kept, so entries that share a condition ask
//   once;
// - a pattern's directory is listed when a pattern first needs it, and every
//   pattern in it is matched against that listing, as if all had been tested
//   at that moment; once a directory has had a few patterns, its names are
//   sorted and a pattern is tried only on the names sharing its literal
//   prefix or suffix;
// - a name without wildcards is one lookup, until more than 16 names in one
//   directory have been asked; from then on they are looked up in its
//   listing, unless the directory may take a name spelled in another case
//   for the same entry (then one lookup each all the same); where the system
//   ignores ASCII case (Windows), names and patterns are compared folded.
// Each call asks the fault injector (Stat for a name, List for a pattern)
// before any kept answer, so an injected fault fails that call only.
bool AnyMatch(const char* pattern, DirectoryListings& listings);

// How many directories `listings` has listed so far.
int DirectoriesListed(const DirectoryListings& listings);

// 0 or -1.
int RemoveFile(const char* name);

// Gives `from` the name `to` unless `to` exists: 0, or -1 changing nothing.
// Of two renames onto one name at most one succeeds, also on network file
// systems without a native no-replace rename. (Windows: MoveFileExW without
// MOVEFILE_REPLACE_EXISTING.)
int RenameNoReplace(const char* from, const char* to);

// Atomically puts `from` in the place of `to`, replacing it: 0 or -1.
// Windows refuses while another process has `to` open, even sharing
// everything: there it is tried again for a second before it fails.
int ReplaceFile(const char* from, const char* to);

// Flushes a directory's entries (a rename in it) to the disk: 0 or -1.
int SyncDirectory(const char* dir);

// Makes `path` the current directory: 0 or -1.
int SetDirectory(const char* path);

// The file `name` means from the current directory, spelled so that two
// names of one file compare equal, whether or not it exists: POSIX, the
// real path of its directory (links resolved where it exists) and its last
// component; Windows, the full path (GetFullPathName: drive, "." and "..",
// '/' as '\\') in upper case, as the file system ignores case. "" when it
// cannot be told.
std::string FileKey(const char* name);

}  // namespace os
