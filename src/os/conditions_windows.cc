// What conditions ask of a Windows file system.
#include <string.h>

#include "os/conditions_host.h"
#include "os/files.h"
#include "os/path.h"
#include "os/wide_windows.h"

namespace os::host {
namespace {

// A name a condition does not see: a directory, a hidden or a system file.
bool Unseen(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

}  // namespace

// Listed with "*", so the project's own matcher decides on the long names
// alone: the system's matching would also match the 8.3 short names ("*.sem"
// finding "long.semx"). Directories are left out here already.
bool ListNames(const char* dir, NameIndex& index, std::vector<uint8_t>& kinds, int* error) {
  std::string pattern = dir;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':') pattern += '\\';
  if (pattern == ".\\") pattern.clear();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(win::Wide((pattern + "*").c_str()).c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return true;  // an empty directory (no "." in a drive's root)
    win::SetErrno(e);
    *error = errno;
    return false;
  }
  do {
    if (Unseen(data.dwFileAttributes)) continue;
    AddName(index, win::Utf8(data.cFileName));
    kinds.push_back(kNotDirectory);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

bool IsDirectoryEntry(const char* path) {
  DWORD a = GetFileAttributesW(win::Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool SeenByName(const char* path) {
  DWORD a = GetFileAttributesW(win::Wide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !Unseen(a);
}

bool Exists(const char* path) { return GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool FoldsCase() { return true; }

}  // namespace os::host

namespace os {

// The plain test, written apart from the scan's kept answers and index:
// the reference they are tested against.
bool AnyMatch(const char* pattern) {
  size_t part = DirectoryPartLength(pattern);
  const char* last = pattern + part;
  if (*last == '\0') return false;
  bool wild = strpbrk(last, "*?") != nullptr;
  if (win::Injected(wild ? Op::List : Op::Stat)) return false;
  if (!wild) return host::SeenByName(pattern);
  NameIndex names;
  std::vector<uint8_t> kinds;
  int error = 0;
  if (!host::ListNames(DirectoryName(pattern).c_str(), names, kinds, &error)) return false;
  for (uint32_t i = 0; i < NameCount(names); ++i)
    if (MatchesPattern(last, NameAt(names, i))) return true;
  return false;
}

}  // namespace os
