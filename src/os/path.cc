/*
 * Splits paths and matches names by the rules of the system it is compiled for. kWindows is a
 * compile-time constant that switches drives, backslashes, case folding and device names on or off
 * inside shared code. DirectoryPartLength finds the split on which DirectoryName and IsDeviceName
 * build.
 */
#include "os/path.h"

#include <string.h>

namespace os {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

char Fold(char c) { return kWindows && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool HasDrive(const char* path) {
  // An empty path fails the letter test, so path[1] is not read past its end.
  return kWindows && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

}  // namespace

bool IsSeparator(char c) { return c == '/' || (kWindows && c == '\\'); }

size_t DirectoryPartLength(const char* path) {
  size_t part = HasDrive(path) ? 2 : 0;
  for (size_t i = part; path[i]; ++i)
    if (IsSeparator(path[i])) part = i + 1;
  return part;
}

std::string DirectoryName(const char* path) {
  size_t part = DirectoryPartLength(path);
  if (part == 0) return ".";
  size_t root = HasDrive(path) ? 2 : 0;
  if (!IsSeparator(path[part - 1])) return std::string(path, part);  // "C:"
  // The root keeps its separator: "/", "\\", "C:\\".
  if (part - 1 == root) return std::string(path, part);
  // Drops one separator only: "/opt/sched/sched" has part 11 and gives the 10 bytes "/opt/sched".
  return std::string(path, part - 1);
}

bool MatchesPattern(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || Fold(*pattern) == Fold(*name)) {
      ++pattern;
      ++name;
    } else if (star) {
      // On a mismatch the last '*' takes one more byte and the rest of the pattern starts over.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

bool IsDeviceName(const char* path) {
  if (!kWindows) return false;
  // Skipping the directory part also skips a drive's ':', which would otherwise end the name too
  // early in "D:nul".
  const char* last = path + DirectoryPartLength(path);
  // The part before the first '.' or ':', without the blanks that end it.
  size_t n = strcspn(last, ".:");
  while (n > 0 && last[n - 1] == ' ') --n;
  // Compares only the first k bytes, with `device` in lower case; the tests of n below rule out
  // longer names such as "conx".
  auto is = [&](const char* device) {
    size_t k = strlen(device);
    if (n < k) return false;
    for (size_t i = 0; i < k; ++i)
      if (Fold(last[i]) != device[i]) return false;
    return true;
  };
  if (n == 3) return is("con") || is("prn") || is("aux") || is("nul");
  if (!is("com") && !is("lpt")) return false;
  if (n == 4) return last[3] >= '1' && last[3] <= '9';
  // The superscripts one, two and three in UTF-8: C2 B9, C2 B2, C2 B3.
  return n == 5 && static_cast<unsigned char>(last[3]) == 0xC2 &&
         (static_cast<unsigned char>(last[4]) == 0xB9 || static_cast<unsigned char>(last[4]) == 0xB2 ||
          static_cast<unsigned char>(last[4]) == 0xB3);
}

bool HiddenByName(const char* name) { return !kWindows && name[0] == '.'; }

}  // namespace os
