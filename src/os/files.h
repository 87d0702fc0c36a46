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
// fails), raw. kNoHandle when missing or not openable. A symbolic link is
// never followed: it fails with an error that IsLinkRefused tells.
Handle OpenExisting(const char* name);

// The error OpenExisting gives for a symbolic link (POSIX ELOOP).
bool IsLinkRefused(int error);

// An error that means the disk (or the user's quota on it) is full.
bool IsDiskFull(int error);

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

// A file written before it is needed and named only then, so that naming
// it takes no new space on the disk for its data: unnamed where the file
// system can (Linux O_TMPFILE: ext4, xfs, btrfs, tmpfs), else under a name
// of this process's own, NAME.<pid>.ready beside the name it is to have.
// Not to be copied.
struct PreparedFile {
  Handle handle = kNoHandle;  // open for writing until it is named or discarded
  std::string aside;          // the name of its own, where it needed one
  bool named = false;
};

// Creates the file that is to become `name` (permission bits `mode` less
// the umask), in `name`'s directory: 0, or -1 (errno set, *out holds none).
// Write it through out->handle. With `unnamedOnly`, where the file system
// cannot make a file with no name it fails with EOPNOTSUPP, making nothing.
int PrepareFile(const char* name, unsigned mode, PreparedFile* out, bool unnamedOnly = false);

// Gives the prepared file the name `name`, unless that exists (errno
// EEXIST; it may be tried again): 0, or -1. The handle is closed once it
// has the name.
int NamePrepared(PreparedFile& file, const char* name);

// Closes a prepared file that was not named and removes its name of its own.
void DiscardPrepared(PreparedFile& file);

// Waits for an exclusive lock on the directory, held until the handle is
// closed or the process ends: a turn among the processes of this machine,
// and among those of other machines where the file system's lock holds
// between mounts. POSIX: an flock on the directory itself. Windows: a lock on
// the hidden file "sched.turn" in it, deleted again by the last one out.
// Anyone who can read the directory can hold its lock, so the wait is tried
// again and again without blocking, until `deadline` (MonotonicMilliseconds)
// or a stop signal (StopSignal): kNoHandle then, errno ETIMEDOUT. kNoHandle
// with another errno where the directory cannot be locked.
Handle LockDirectory(const char* dir, int64_t deadline);

// An existing file opened for reading only (records other processes wrote).
// A named pipe is opened without waiting for a writer, and a terminal does
// not become the controlling one: a condition file may be anything. Without
// `followLink` a symbolic link is refused (IsLinkRefused tells it; Windows
// follows links).
Handle OpenReadOnly(const char* name, bool followLink = true);

// The log: opened for appending, created when missing, so every write lands
// at the current end even when several processes share it. Only a regular
// file, the null device or a terminal (Windows: a file, NUL or the console)
// is taken; anything else (a named pipe, a socket, a disk device) fails
// with EINVAL, as a directory fails, without waiting for a reader. Created
// 0644 less the umask. A name that is a symbolic link is refused
// (IsLinkRefused tells it; Windows follows links).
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

// Gives `to` the owner and group of `from` as far as this process may
// (root: both; others: a group they belong to), then its permission bits:
// 0, or -1 when the bits could not be given. (Windows: no owner or bits to
// give; a new file takes its directory's access rules.)
int CopyPermissions(Handle from, Handle to);

// The open file is the file `name` names (a link followed), as a second
// name or path of it would be.
bool SameFile(Handle h, const char* name);

// Who owns a file and who may write it, as the system says.
struct FileStatus {
  unsigned owner = 0;  // user id
  unsigned group = 0;  // group id
  unsigned mode = 0;   // permission bits, 07777
  bool directory = false;
  bool link = false;   // a symbolic link (asked without following it)
};

// Of an open file: 0, or -1.
int StatusOf(Handle h, FileStatus* out);
// Of a name, a symbolic link itself not followed: 0, or -1.
int StatusOf(const char* name, FileStatus* out);

// The symbolic link `name` itself: its owner and the name it holds (as
// written, NUL-terminated), both read from the one link, so that a link put
// in its place between a look and an open is never taken for the one looked
// at. 0, or -1: EINVAL where `name` is no link, ENAMETOOLONG where its name
// does not fit in `size`, ENOSYS where the system cannot read a link so
// (Windows, which follows links).
int ReadLink(const char* name, unsigned* owner, char* target, size_t size);

// Some entry of exactly this name exists, of any kind (a link is not followed).
bool Exists(const char* name);

// Whether the effective user may write the file, or make and remove files
// in the directory, that `name` names (also false on a read-only mount).
// Windows: false only for a file with the read-only attribute; a folder's
// access rules are not looked at.
bool MayWrite(const char* name);

// 0 or -1. A file that some process has open, where the file system will
// not remove it then (SMB), is tried again for a second.
int RemoveFile(const char* name);

// Gives `from` the name `to` unless `to` exists: 0, or -1 changing nothing
// (errno EEXIST when `to` exists). Of two renames onto one name at most one
// succeeds, also on network file systems without a native no-replace
// rename: there `to` is made a hard link (NFS, GlusterFS, sshfs), or, where
// there are no hard links either (SMB through FUSE), first created
// exclusively, empty, and then replaced by `from`, so that for a moment it
// is an empty file. (Windows: MoveFileExW without MOVEFILE_REPLACE_EXISTING.)
int RenameNoReplace(const char* from, const char* to);

// Atomically puts `from` in the place of `to`, replacing it: 0 or -1.
// Windows, and SMB shares elsewhere, refuse while another process has `to`
// open, even sharing everything: there it is tried again for a second
// before it fails.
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

// Whether the two names mean one file by FileKey; false where either
// cannot be told.
inline bool SameFile(const char* a, const char* b) {
  std::string key = FileKey(a);
  return !key.empty() && key == FileKey(b);
}

}  // namespace os
