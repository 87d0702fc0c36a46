// What conditions ask of a Windows file system.
#include <errno.h>
#include <string.h>

#include <string>

#include "os/fault.h"
#include "os/files.h"
#include "os/listing.h"
#include "os/path.h"
#include "os/wide_windows.h"

namespace os {
namespace {

// A name a condition does not see: a directory, a hidden or a system file.
bool Unseen(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

}  // namespace

// Listed with "*", so the project's own matcher decides on the long names
// alone: the system's matching would also match the 8.3 short names ("*.sem"
// finding "long.semx"). Directories are left out here already.
bool ListNames(const char* dir, AddListedName add, void* context, int* error) {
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
    add(context, win::Utf8(data.cFileName), EntryKind::NotDirectory);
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

bool EntryMayExist(const char* path) { return GetFileAttributesW(win::Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool NamesFoldCase() { return true; }

int ConditionFault(bool pattern) {
  int e = fault::Check(pattern ? Op::List : Op::Stat);
  if (e <= 0) return 0;  // kShortCall means nothing to a lookup
  errno = e;
  return e;
}

namespace {

// Whether a listed name matches the pattern, for the plain test.
struct Search {
  const char* pattern;
  bool found = false;
};

void Match(void* context, std::string_view name, EntryKind) {
  Search& s = *static_cast<Search*>(context);
  if (!s.found && MatchesPattern(s.pattern, std::string(name).c_str())) s.found = true;
}

}  // namespace

// The plain test, written apart from the scan's kept answers and index:
// the reference they are tested against.
bool AnyMatch(const char* pattern) {
  size_t part = DirectoryPartLength(pattern);
  const char* last = pattern + part;
  if (*last == '\0') return false;
  bool wild = strpbrk(last, "*?") != nullptr;
  if (ConditionFault(wild) != 0) return false;
  if (!wild) return SeenByName(pattern);
  Search search{last};
  int error = 0;
  if (!ListNames(DirectoryName(pattern).c_str(), Match, &search, &error)) return false;
  return search.found;
}

}  // namespace os
