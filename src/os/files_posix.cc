#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/clock.h"
#include "os/fault.h"
#include "os/files.h"
#include "os/path.h"
#include "os/process.h"
#include "os/write_all.h"

namespace os {
namespace {

// Fails the call when the fault injector says so; leaves errno set.
bool Injected(Op op) {
  int e = fault::Check(op);
  if (e == 0 || e == kShortCall) return false;
  errno = e;
  return true;
}

using detail::Journal;

int Fd(Handle h) { return static_cast<int>(h); }
Handle Opened(int fd) { return fd < 0 ? kNoHandle : static_cast<Handle>(fd); }

}  // namespace

bool IsStale(int error) { return error == ESTALE; }

bool IsLinkRefused(int error) { return error == ELOOP; }

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// A regular file only comes up short on a full disk or a size limit, and
// the next try says which.
ssize_t detail::WriteAll(Handle h, const char* p, size_t n) {
  int fd = Fd(h);
  size_t done = 0;
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    if (w == 0) break;
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

Handle OpenExisting(const char* name) {
  if (Injected(Op::Open)) return kNoHandle;
  int fd;
  do fd = open(name, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) Journal(FileEvent::Open, fd, name);
  return Opened(fd);
}

Handle CreateExclusive(const char* name, unsigned mode) {
  if (Injected(Op::Create)) return kNoHandle;
  int fd;
  do fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  if (fd >= 0) Journal(FileEvent::Create, fd, name);
  return Opened(fd);
}

namespace {
int CreateWholeFile(const char* name, const void* bytes, size_t n, unsigned mode, bool flush);
}  // namespace

int CreateWhole(const char* name, const void* bytes, size_t n, unsigned mode, bool flush) {
  int r = CreateWholeFile(name, bytes, n, mode, flush);
  if (r == 0) Journal(FileEvent::CreateWhole, -1, name, "", bytes, static_cast<ssize_t>(n), false, flush);
  return r;
}

namespace {

// The bytes, and with `flush` the bytes on the disk.
bool WriteWhole(int fd, const void* bytes, size_t n, bool flush) {
  return WriteBytes(Opened(fd), bytes, n) == static_cast<ssize_t>(n) && (!flush || SyncFile(Opened(fd)) == 0);
}

int CreateWholeFile(const char* name, const void* bytes, size_t n, unsigned mode, bool flush) {
  int e = fault::Check(Op::Create);
  // An injected "unsupported" takes the linked way, as on NFS.
  bool unnamed = e != EOPNOTSUPP;
  if (e != 0 && e != kShortCall && unnamed) {
    errno = e;
    return -1;
  }
#ifdef O_TMPFILE
  char dir[4096];
  const char* slash = strrchr(name, '/');
  size_t len = !slash ? 0 : slash == name ? 1 : static_cast<size_t>(slash - name);
  if (unnamed && len < sizeof dir) {
    memcpy(dir, slash ? name : ".", slash ? len : 1);
    dir[slash ? len : 1] = '\0';
    int fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      if (!WriteWhole(fd, bytes, n, flush)) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
      }
      char path[64];
      snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
      int linked = linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
      int saved = errno;
      close(fd);
      errno = saved;
      if (linked == 0) return 0;
      if (errno == EEXIST) return -1;
      // No /proc to name it by: create it the plain way below.
    }
    // Any other failure (no unnamed files here) is met again, or not, below.
  }
#endif
  // No unnamed files (NFS, GlusterFS, FUSE): write the bytes under a name of
  // our own, then link it to the name, which is as atomic as the create.
  char temp[4096];
  if (snprintf(temp, sizeof temp, "%s.%u.new", name, static_cast<unsigned>(getpid())) < static_cast<int>(sizeof temp)) {
    unlink(temp);  // left by an earlier process of our id
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      bool written = WriteWhole(fd, bytes, n, flush);
      if (close(fd) != 0) written = false;
      int linked = !written ? -1 : Injected(Op::Link) ? -1 : link(temp, name);
      int saved = errno;
      struct stat a, b;
      // A link reported failed on NFS may have been done by a retransmit.
      if (linked != 0 && written && lstat(temp, &a) == 0 && lstat(name, &b) == 0 && a.st_dev == b.st_dev &&
          a.st_ino == b.st_ino)
        linked = 0;
      unlink(temp);
      if (linked == 0) return 0;
      if (!written) {
        errno = saved;
        return -1;
      }
      // Taken, whatever the error says (some file systems say EPERM).
      if (saved == EEXIST || lstat(name, &b) == 0) {
        errno = EEXIST;
        return -1;
      }
      // No hard links here: the plain create below.
    }
  }
  int fd;
  do fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  bool written = WriteWhole(fd, bytes, n, flush);
  if (close(fd) != 0) written = false;
  if (written) return 0;
  int saved = errno;
  unlink(name);
  errno = saved;
  return -1;
}

}  // namespace

namespace {

// The directory part of `name` ("." for none) in `dir`: false when it does not fit.
bool DirectoryOf(const char* name, char* dir, size_t size) {
  const char* slash = strrchr(name, '/');
  size_t len = !slash ? 1 : slash == name ? 1 : static_cast<size_t>(slash - name);
  if (len >= size) return false;
  memcpy(dir, slash ? name : ".", len);
  dir[len] = '\0';
  return true;
}

}  // namespace

int PrepareFile(const char* name, unsigned mode, PreparedFile* out, bool unnamedOnly) {
  *out = PreparedFile();
  if (Injected(Op::Create)) return -1;
  int fd = -1;
  errno = EOPNOTSUPP;
#ifdef O_TMPFILE
  char dir[4096];
  if (DirectoryOf(name, dir, sizeof dir)) {
    do fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) Journal(FileEvent::Unnamed, fd);
  }
#endif
  // A file system without unnamed files says so in one of these ways.
  if (fd < 0 && unnamedOnly && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (fd < 0 && unnamedOnly) return -1;
  if (fd < 0) {
    // No unnamed files here (NFS, GlusterFS, FUSE): a name of our own.
    out->aside = std::string(name) + "." + std::to_string(getpid()) + ".ready";
    unlink(out->aside.c_str());  // left by an earlier process of our id
    do fd = open(out->aside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      out->aside.clear();
      return -1;
    }
    Journal(FileEvent::Create, fd, out->aside.c_str());
  }
  out->handle = Opened(fd);
  return 0;
}

int detail::NameUnnamed(PreparedFile& file, const char* name) {
  if (Injected(Op::Link)) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", Fd(file.handle));
  if (linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW) != 0) return -1;
  Journal(FileEvent::Named, Fd(file.handle), name);
  return 0;
}

Handle LockDirectory(const char* dir, int64_t deadline) {
  if (Injected(Op::Open)) return kNoHandle;
  int fd;
  do fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoHandle;
  int pause = 1;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Opened(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (MonotonicMilliseconds() >= deadline || StopSignal() != 0) {
      errno = ETIMEDOUT;
      break;
    }
    SleepMilliseconds(pause);
    if (pause < 20) pause *= 2;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  return kNoHandle;
}

Handle OpenReadOnly(const char* name, bool followLink) {
  if (Injected(Op::Open)) return kNoHandle;
  int fd;
  do fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  while (fd < 0 && errno == EINTR);
  return Opened(fd);
}

namespace {

// A log that can neither block a run nor be a device the run would write
// over: a regular file, the null device, or a terminal (as the console).
// A pipe blocks once full, a disk device would be overwritten.
bool LogKind(int fd) {
  struct stat st, null;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  if (!S_ISCHR(st.st_mode)) return false;
  return isatty(fd) || (stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && null.st_rdev == st.st_rdev);
}

}  // namespace

Handle OpenLog(const char* name) {
  if (Injected(Op::Open)) return kNoHandle;
  int fd;
  // Not waiting for a reader, nor taking a terminal as the controlling one.
  int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  do fd = open(name, flags, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoHandle;
  if (!LogKind(fd) || fcntl(fd, F_SETFL, O_APPEND) != 0) {
    close(fd);
    errno = EINVAL;
    return kNoHandle;
  }
  Journal(FileEvent::Create, fd, name, "", nullptr, 0, true);
  return Opened(fd);
}

ssize_t ReadBytes(Handle h, void* buffer, size_t n) {
  int e = fault::Check(Op::Read);
  if (e == kShortCall) n /= 2;
  else if (e != 0) { errno = e; return -1; }
  ssize_t r;
  do r = read(Fd(h), buffer, n);
  while (r < 0 && errno == EINTR);
  return r;
}

int SyncFile(Handle h) {
  if (Injected(Op::Sync)) return -1;
  int r = fsync(Fd(h));
  if (r == 0) Journal(FileEvent::Sync, Fd(h));
  return r;
}

int CloseFile(Handle h) {
  Journal(FileEvent::Close, Fd(h));
  if (Injected(Op::Close)) {
    close(Fd(h));  // the descriptor is gone either way, as after a real failed close
    return -1;
  }
  return close(Fd(h));
}

int CopyPermissions(Handle from, Handle to) {
  struct stat st;
  if (Injected(Op::Stat) || fstat(Fd(from), &st) != 0) return -1;
  // Root gives any owner; others may still give a group they belong to.
  // Neither is needed for the file to work, so neither fails the copy. The
  // bits come last: a change of owner clears the set-id bits.
  if (fchown(Fd(to), st.st_uid, st.st_gid) != 0) (void)!fchown(Fd(to), static_cast<uid_t>(-1), st.st_gid);
  return fchmod(Fd(to), st.st_mode & 07777);
}

namespace {

void StatusFrom(const struct stat& st, FileStatus* out) {
  out->owner = static_cast<unsigned>(st.st_uid);
  out->group = static_cast<unsigned>(st.st_gid);
  out->mode = static_cast<unsigned>(st.st_mode & 07777);
  out->directory = S_ISDIR(st.st_mode);
  out->link = S_ISLNK(st.st_mode);
}

}  // namespace

int StatusOf(Handle h, FileStatus* out) {
  struct stat st;
  if (Injected(Op::Stat) || fstat(Fd(h), &st) != 0) return -1;
  StatusFrom(st, out);
  return 0;
}

int StatusOf(const char* name, FileStatus* out) {
  struct stat st;
  if (Injected(Op::Stat) || lstat(name, &st) != 0) return -1;
  StatusFrom(st, out);
  return 0;
}

int ReadLink(const char* name, unsigned* owner, char* target, size_t size) {
  if (Injected(Op::Stat)) return -1;
#ifdef O_PATH
  // The link itself, held open: its owner and its text are then one link's.
  int fd = open(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  ssize_t n = -1;
  if (fstat(fd, &st) == 0) {
    if (S_ISLNK(st.st_mode)) n = readlinkat(fd, "", target, size);
    else errno = EINVAL;
  }
  if (n >= 0 && static_cast<size_t>(n) >= size) {  // cut short: the name does not fit
    errno = ENAMETOOLONG;
    n = -1;
  }
  int saved = errno;
  close(fd);
  errno = saved;
  if (n < 0) return -1;
  target[n] = '\0';
  *owner = static_cast<unsigned>(st.st_uid);
  return 0;
#else
  (void)name, (void)owner, (void)target, (void)size;
  errno = ENOSYS;
  return -1;
#endif
}

bool SameFile(Handle h, const char* name) {
  struct stat a, b;
  return fstat(Fd(h), &a) == 0 && stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Exists(const char* name) {
  if (Injected(Op::Stat)) return false;
  struct stat st;
  return lstat(name, &st) == 0;
}

bool MayWrite(const char* name) { return faccessat(AT_FDCWD, name, W_OK, AT_EACCESS) == 0; }

namespace {

// SMB through FUSE (smbnetfs) refuses to remove a file, or to rename a file
// over it, while any process of any machine has it open, as a scheduler
// does for the moment it reads the schedule or a record: EBUSY, or EEXIST
// for a rename over a file open on another machine. A rename over a file
// never says EEXIST otherwise. So it is tried again for a while, as on
// Windows.
constexpr int kBusyTries = 100;
constexpr int kBusyPauseMilliseconds = 10;

// `call` (a removal, Op::Remove, or a rename, Op::Rename) until it does not
// fail as busy, or no longer; with `inject`, the fault injector is asked
// before each try.
template <typename Call>
int UnlessBusy(Op op, bool inject, Call call) {
  for (int tries = 1;; ++tries) {
    if (!(inject && Injected(op)) && call() == 0) return 0;
    if ((errno != EBUSY && (op != Op::Rename || errno != EEXIST)) || tries == kBusyTries) return -1;
    SleepMilliseconds(kBusyPauseMilliseconds);
  }
}

}  // namespace

int RemoveFile(const char* name) {
  if (UnlessBusy(Op::Remove, true, [&] { return unlink(name); }) != 0) return -1;
  Journal(FileEvent::Remove, -1, name);
  return 0;
}

namespace {

// No hard links either (smbnetfs says EPERM): the exclusive create of `to`
// decides who has the name, as it decides everywhere, and the rename that
// then replaces that empty file of our own brings the content in one step.
int ClaimAndReplace(const char* from, const char* to) {
  int fd;
  do fd = open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Taken, whatever the error says.
    struct stat st;
    if (errno != EEXIST && lstat(to, &st) == 0) errno = EEXIST;
    return -1;
  }
  Journal(FileEvent::Create, fd, to);
  Journal(FileEvent::Close, fd);
  close(fd);
  // A reader may have the new name open for a moment already.
  if (UnlessBusy(Op::Rename, false, [&] { return rename(from, to); }) != 0) {
    int saved = errno;
    if (UnlessBusy(Op::Remove, false, [&] { return unlink(to); }) == 0) Journal(FileEvent::Remove, -1, to);
    errno = saved;
    return -1;
  }
  Journal(FileEvent::Rename, -1, from, to);
  return 0;
}

}  // namespace

int RenameNoReplace(const char* from, const char* to) {
  if (Injected(Op::Rename)) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    // An injected "unsupported" takes the fallback below, as on NFS.
  } else if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
    Journal(FileEvent::Rename, -1, from, to);
    return 0;
  } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return -1;  // EEXIST above all; says nothing about support
  }
  // No native no-replace rename (NFS, 9p, FUSE): link is atomic there too.
  if (Injected(Op::Link) || link(from, to) != 0) {
    // A link reported failed on NFS may have been done by a retransmit:
    // it succeeded when both names are now the same file.
    int saved = errno;
    struct stat a, b;
    bool taken = lstat(to, &b) == 0;
    if (!taken && (saved == EPERM || saved == ENOSYS || saved == EOPNOTSUPP)) return ClaimAndReplace(from, to);
    if (!taken || lstat(from, &a) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
      // A name that is there was taken, whatever the error (sshfs says EPERM).
      errno = taken ? EEXIST : saved;
      return -1;
    }
  }
  Journal(FileEvent::Link, -1, from, to);
  if (UnlessBusy(Op::Remove, false, [&] { return unlink(from); }) == 0) Journal(FileEvent::Remove, -1, from);
  return 0;
}

int ReplaceFile(const char* from, const char* to) {
  if (UnlessBusy(Op::Rename, true, [&] { return rename(from, to); }) != 0) return -1;
  Journal(FileEvent::Rename, -1, from, to);
  return 0;
}

int SyncDirectory(const char* dir) {
  if (Injected(Op::Sync)) return -1;
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = fsync(fd);
  // Some file systems cannot sync a directory; nothing more can be done there.
  if (r != 0 && (errno == EINVAL || errno == EBADF)) r = 0;
  close(fd);
  if (r == 0) Journal(FileEvent::SyncDirectory, -1, dir);
  return r;
}

int SetDirectory(const char* path) {
  if (Injected(Op::Chdir)) return -1;
  return chdir(path);
}

std::string FileKey(const char* name) {
  size_t part = DirectoryPartLength(name);
  std::string dir = part == 0 ? "." : std::string(name, part);
  std::string last = name + part;
  if (last.empty() || last == "." || last == "..") {
    dir = name;
    last.clear();
  }
  char real[PATH_MAX];
  if (!realpath(dir.c_str(), real)) return "";
  std::string key = real;
  if (last.empty()) return key;
  return key + (key.back() == '/' ? "" : "/") + last;
}

}  // namespace os
