// What conditions ask of a POSIX file system.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "os/fault.h"
#include "os/files.h"
#include "os/listing.h"
#include "os/path.h"

namespace os {

bool ListNames(const char* dir, AddListedName add, void* context, int* error) {
  DIR* listing = opendir(dir);
  if (!listing) {
    *error = errno;
    return false;
  }
  while (struct dirent* e = readdir(listing)) {
    if (e->d_name[0] == '.') continue;
    add(context, e->d_name,
        e->d_type == DT_UNKNOWN ? EntryKind::Unknown : e->d_type == DT_DIR ? EntryKind::Directory
                                                                            : EntryKind::NotDirectory);
  }
  closedir(listing);
  return true;
}

bool IsDirectoryEntry(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// One lstat answers what a listing would: the entry exists and is no directory.
bool SeenByName(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool EntryMayExist(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 || errno != ENOENT;
}

bool NamesFoldCase() { return false; }

int ConditionFault(bool pattern) {
  int e = fault::Check(pattern ? Op::List : Op::Stat);
  if (e <= 0) return 0;  // kShortCall means nothing to a lookup
  errno = e;
  return e;
}

// The plain test, one readdir through the directory until a match, written
// apart from the scan's kept answers and index: the reference they are
// tested against.
bool AnyMatch(const char* pattern) {
  size_t part = DirectoryPartLength(pattern);
  const char* last = pattern + part;
  if (*last == '\0' || HiddenByName(last)) return false;
  bool wild = strpbrk(last, "*?") != nullptr;
  if (ConditionFault(wild) != 0) return false;
  if (!wild) return SeenByName(pattern);
  DIR* d = opendir(DirectoryName(pattern).c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent* entry = readdir(d)) {
    if (HiddenByName(entry->d_name) || !MatchesPattern(last, entry->d_name)) continue;
    bool directory = entry->d_type == DT_UNKNOWN
                         ? IsDirectoryEntry((std::string(pattern, part) + entry->d_name).c_str())
                         : entry->d_type == DT_DIR;
    if (!directory) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

}  // namespace os
