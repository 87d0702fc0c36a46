#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "os/clock.h"
#include "os/fault.h"
#include "os/files.h"
#include "os/path.h"
#include "os/process.h"
#include "os/wide_windows.h"
#include "os/write_all.h"

namespace os {
namespace {

using detail::Journal;
using detail::JournalHandle;
using win::Injected;
using win::Wide;

// Every open shares reading, writing and deleting: the schedule is replaced
// by a rename over it while other schedulers may have it open, and on
// Windows a file opened without FILE_SHARE_DELETE cannot be replaced.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Another process's open of the target makes the replacing rename fail
// with ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION for as long as it
// holds it open, which a reader does for milliseconds.
constexpr int kReplaceTries = 50;
constexpr int kReplacePauseMilliseconds = 20;

// The turn of LockDirectory: a file in the directory, since Windows locks
// byte ranges of files only.
constexpr char kTurnName[] = "sched.turn";
constexpr int kTurnOpenTries = 3000;  // 10 ms each: half a minute

HANDLE Raw(Handle h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
Handle Opened(HANDLE h) { return h == INVALID_HANDLE_VALUE ? kNoHandle : static_cast<Handle>(reinterpret_cast<intptr_t>(h)); }

// Handles are not inherited (a null SECURITY_ATTRIBUTES), so no started
// program holds the schedule, the log or a lock.
DWORD Attributes(const char* name) { return GetFileAttributesW(Wide(name).c_str()); }

Handle Open(const char* name, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  HANDLE h = CreateFileW(Wide(name).c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    win::SetErrno(error);
    // Windows refuses to open a directory as a file: say which it was.
    DWORD a = error == ERROR_ACCESS_DENIED ? Attributes(name) : INVALID_FILE_ATTRIBUTES;
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) errno = EISDIR;
  }
  return Opened(h);
}

}  // namespace

ssize_t detail::WriteAll(Handle handle, const char* p, size_t n) {
  HANDLE h = Raw(handle);
  size_t done = 0;
  while (done < n) {
    DWORD chunk = n - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n - done);
    DWORD w = 0;
    if (!WriteFile(h, p + done, chunk, &w, nullptr)) {
      win::SetErrno(GetLastError());
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    if (w == 0) break;
    done += w;
  }
  return static_cast<ssize_t>(done);
}

bool IsStale(int) { return false; }

bool IsLinkRefused(int error) { return error == ELOOP; }

bool IsDiskFull(int error) { return error == ENOSPC; }

Handle OpenExisting(const char* name) {
  if (Injected(Op::Open)) return kNoHandle;
  // A symbolic link or junction is not followed.
  DWORD a = Attributes(name);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    errno = ELOOP;
    return kNoHandle;
  }
  Handle h = Open(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h != kNoHandle) Journal(FileEvent::Open, JournalHandle(h), name);
  return h;
}

Handle CreateExclusive(const char* name, unsigned mode) {
  if (Injected(Op::Create)) return kNoHandle;
  // A file without any write bit is made read-only, as far as Windows has
  // permission bits; the handle may write it all the same.
  DWORD flags = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  Handle h = Open(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, flags);
  if (h != kNoHandle) Journal(FileEvent::Create, JournalHandle(h), name);
  return h;
}

int CreateWhole(const char* name, const void* bytes, size_t n, unsigned mode, bool flush) {
  int e = fault::Check(Op::Create);
  // An injected "unsupported" would choose another way on POSIX; here there
  // is only the one.
  if (e != 0 && e != kShortCall && e != EOPNOTSUPP) {
    errno = e;
    return -1;
  }
  // Written under a name of our own, then given the name by a rename that
  // never replaces: it appears with all its bytes or not at all.
  char temp[4096];
  if (snprintf(temp, sizeof temp, "%s.%lu.new", name, static_cast<unsigned long>(GetCurrentProcessId())) >=
      static_cast<int>(sizeof temp)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  DWORD flags = (mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  Handle h = Open(temp, GENERIC_WRITE, CREATE_ALWAYS, flags);
  if (h == kNoHandle) return -1;
  bool written = detail::WriteAll(h, static_cast<const char*>(bytes), n) == static_cast<ssize_t>(n);
  if (written && flush && SyncFile(h) != 0) written = false;
  if (!CloseHandle(Raw(h))) written = false;
  int saved = errno;
  if (written && MoveFileExW(Wide(temp).c_str(), Wide(name).c_str(), MOVEFILE_WRITE_THROUGH)) {
    Journal(FileEvent::CreateWhole, -1, name, "", bytes, static_cast<ssize_t>(n), false, flush);
    return 0;
  }
  if (written) win::SetErrno(GetLastError());
  else errno = saved;
  saved = errno;
  DeleteFileW(Wide(temp).c_str());
  errno = saved;
  return -1;
}

Handle LockDirectory(const char* dir, int64_t deadline) {
  if (Injected(Op::Open)) return kNoHandle;
  std::string name = dir;
  if (!name.empty() && !IsSeparator(name.back())) name += '\\';
  name += kTurnName;
  // Deleted when the last handle closes; until then a new open fails with
  // ERROR_ACCESS_DENIED (delete pending). Whoever waits for the turn holds a
  // handle, so that old file stays until its last waiter has had its turn,
  // and only then can the next file be made: one turn at a time throughout.
  for (int tries = 0;; ++tries) {
    HANDLE h = CreateFileW(Wide(name.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      for (int pause = 1;;) {
        OVERLAPPED at = {};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return Opened(h);
        DWORD error = GetLastError();
        win::SetErrno(error);
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) break;
        if (MonotonicMilliseconds() >= deadline || StopSignal() != 0) {
          errno = ETIMEDOUT;
          break;
        }
        SleepMilliseconds(pause);
        if (pause < 20) pause *= 2;
      }
      int saved = errno;
      CloseHandle(h);
      errno = saved;
      return kNoHandle;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED || tries == kTurnOpenTries) {
      win::SetErrno(error);
      return kNoHandle;
    }
    Sleep(10);
  }
}

Handle OpenReadOnly(const char* name, bool) {
  if (Injected(Op::Open)) return kNoHandle;
  return Open(name, GENERIC_READ, OPEN_EXISTING);
}

// Links are the file system's business here: owners and modes are not
// what Windows guards a file with (its access rules are), so a link is
// opened as any name is.
Handle OpenLog(const char* name) {
  if (Injected(Op::Open)) return kNoHandle;
  // Append access only: every write lands at the end, as O_APPEND.
  Handle h = Open(name, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  if (h == kNoHandle) return h;
  // A file, NUL or the console; a pipe blocks the run once it is full.
  DWORD type = GetFileType(Raw(h));
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
    CloseHandle(Raw(h));
    errno = EINVAL;
    return kNoHandle;
  }
  Journal(FileEvent::Create, JournalHandle(h), name, "", nullptr, 0, true);
  return h;
}

ssize_t ReadBytes(Handle h, void* buffer, size_t n) {
  int e = fault::Check(Op::Read);
  if (e == kShortCall) n /= 2;
  else if (e != 0) { errno = e; return -1; }
  DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  DWORD r = 0;
  if (!ReadFile(Raw(h), buffer, chunk, &r, nullptr)) return win::Failed();
  return static_cast<ssize_t>(r);
}

int SyncFile(Handle h) {
  if (Injected(Op::Sync)) return -1;
  if (!FlushFileBuffers(Raw(h))) return win::Failed();
  Journal(FileEvent::Sync, JournalHandle(h));
  return 0;
}

int CloseFile(Handle h) {
  Journal(FileEvent::Close, JournalHandle(h));
  if (Injected(Op::Close)) {
    CloseHandle(Raw(h));  // the handle is gone either way, as after a real failed close
    return -1;
  }
  return CloseHandle(Raw(h)) ? 0 : win::Failed();
}

// No user and group ids, nor permission bits: Windows guards files by their
// access rules, which nothing here looks at.
int StatusOf(Handle, FileStatus*) {
  errno = ENOSYS;
  return -1;
}

int StatusOf(const char*, FileStatus*) {
  errno = ENOSYS;
  return -1;
}

int ReadLink(const char*, unsigned*, char*, size_t) {
  errno = ENOSYS;
  return -1;
}

bool SameFile(Handle h, const char* name) {
  HANDLE other = CreateFileW(Wide(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a, b;
  bool same = GetFileInformationByHandle(Raw(h), &a) && GetFileInformationByHandle(other, &b) &&
              a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
              a.nFileIndexLow == b.nFileIndexLow;
  CloseHandle(other);
  return same;
}

int CopyPermissions(Handle, Handle) {
  // A new file takes the access rules of its directory, as the schedule
  // did; the one permission bit Windows has (read-only) the schedule
  // cannot have, or it could not be opened for writing.
  if (Injected(Op::Stat)) return -1;
  return 0;
}

bool Exists(const char* name) {
  if (Injected(Op::Stat)) return false;
  return Attributes(name) != INVALID_FILE_ATTRIBUTES;
}

bool MayWrite(const char* name) {
  DWORD a = Attributes(name);
  return a != INVALID_FILE_ATTRIBUTES && ((a & FILE_ATTRIBUTE_DIRECTORY) || !(a & FILE_ATTRIBUTE_READONLY));
}

int RemoveFile(const char* name) {
  if (Injected(Op::Remove)) return -1;
  std::wstring w = Wide(name);
  if (DeleteFileW(w.c_str())) {
    Journal(FileEvent::Remove, -1, name);
    return 0;
  }
  DWORD error = GetLastError();
  // A read-only file goes as on POSIX, where the directory decides: a
  // left-over events.tmp made read-only must not stop every later run.
  DWORD a = GetFileAttributesW(w.c_str());
  if (error == ERROR_ACCESS_DENIED && a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) &&
      !(a & FILE_ATTRIBUTE_DIRECTORY) && SetFileAttributesW(w.c_str(), a & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
    if (DeleteFileW(w.c_str())) {
      Journal(FileEvent::Remove, -1, name);
      return 0;
    }
    error = GetLastError();
    SetFileAttributesW(w.c_str(), a);
  }
  win::SetErrno(error);
  return -1;
}

int PrepareFile(const char* name, unsigned mode, PreparedFile* out, bool unnamedOnly) {
  *out = PreparedFile();
  // Windows makes no file without a name.
  if (unnamedOnly) {
    errno = EOPNOTSUPP;
    return -1;
  }
  out->aside = std::string(name) + "." + std::to_string(GetCurrentProcessId()) + ".ready";
  DeleteFileW(Wide(out->aside.c_str()).c_str());  // left by an earlier process of our id
  out->handle = CreateExclusive(out->aside.c_str(), mode);
  if (out->handle == kNoHandle) {
    out->aside.clear();
    return -1;
  }
  return 0;
}

int detail::NameUnnamed(PreparedFile&, const char*) {
  errno = EBADF;  // PrepareFile makes none here
  return -1;
}

int RenameNoReplace(const char* from, const char* to) {
  if (Injected(Op::Rename)) return -1;
  // Without MOVEFILE_REPLACE_EXISTING it fails with ERROR_ALREADY_EXISTS
  // and leaves both names as they were.
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return win::Failed();
  Journal(FileEvent::Rename, -1, from, to);
  return 0;
}

int ReplaceFile(const char* from, const char* to) {
  if (Injected(Op::Rename)) return -1;
  std::wstring wfrom = Wide(from), wto = Wide(to);
  for (int tries = 1;; ++tries) {
    if (MoveFileExW(wfrom.c_str(), wto.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      Journal(FileEvent::Rename, -1, from, to);
      return 0;
    }
    DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || tries == kReplaceTries) {
      win::SetErrno(error);
      return -1;
    }
    Sleep(kReplacePauseMilliseconds);
  }
}

int SyncDirectory(const char* dir) {
  // The rename was written through (MOVEFILE_WRITE_THROUGH); Windows has no
  // directory to flush besides.
  if (Injected(Op::Sync)) return -1;
  Journal(FileEvent::SyncDirectory, -1, dir);
  return 0;
}

int SetDirectory(const char* path) {
  if (Injected(Op::Chdir)) return -1;
  // With a drive letter this selects the drive as well.
  return SetCurrentDirectoryW(Wide(path).c_str()) ? 0 : win::Failed();
}

std::string FileKey(const char* name) {
  std::wstring wide = Wide(name);
  wchar_t full[32768];
  DWORD n = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
  if (n == 0 || n >= 32768) return "";
  // The file system's own folding is close to the invariant upper case.
  std::wstring upper(n, L'\0');
  int m = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full, static_cast<int>(n), upper.data(),
                        static_cast<int>(n), nullptr, nullptr, 0);
  if (m <= 0) return "";
  return win::Utf8(upper.c_str(), static_cast<size_t>(m));
}

}  // namespace os
