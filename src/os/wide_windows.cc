/*
 * Converts strings at the Windows boundary and turns failures there into errno values. Each
 * conversion calls the system twice, first for the length and then to fill a string of that size;
 * a failed measurement gives an empty string. System errors and injected faults both end up in
 * errno, so callers handle them alike.
 */
#include "os/wide_windows.h"

#include <errno.h>

#include "os/fault.h"

namespace os::win {

std::wstring Wide(const char* utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  // Given -1 as length, the system counts the terminating null too, so "ab" measures 3 and is
  // trimmed to 2.
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

std::string Utf8(const wchar_t* wide, size_t n) {
  // The system call rejects a length of zero, so empty input is answered here.
  if (n == 0) return std::string();
  int len = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (len <= 0) return std::string();
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

std::string Utf8(const wchar_t* wide) { return Utf8(wide, wcslen(wide)); }

void SetErrno(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_DIRECTORY:
      errno = ENOTDIR;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      errno = EOPNOTSUPP;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_BAD_EXE_FORMAT:
      errno = ENOEXEC;
      break;
    default:
      errno = EIO;
  }
}

int Failed() {
  SetErrno(GetLastError());
  return -1;
}

bool Injected(Op op) {
  // A short call is not a failure at this point: it returns false with errno untouched.
  int e = fault::Check(op);
  if (e == 0 || e == kShortCall) return false;
  errno = e;
  return true;
}

}  // namespace os::win
