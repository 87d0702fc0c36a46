// How this system writes paths: where a name's directory part ends, and how
// a directory entry's name is matched against a pattern. Pure functions,
// the same rules for every os/ file that takes a path apart.
#pragma once

#include <cstddef>
#include <string>

namespace os {

// Whether c parts directories: '/' on POSIX; '\\' and '/' on Windows.
bool IsSeparator(char c);

// The length of `path`'s directory part, up to and including its last
// separator (on Windows, without one, up to and including a drive's ':');
// 0 when the path has none and names something in the current directory.
// "C:\\SEM\\backup.sem" -> 7, "D:run.sem" -> 2, "run.sem" -> 0.
size_t DirectoryPartLength(const char* path);

// `path`'s directory as a name to enter or list: its directory part without
// the last separator, unless that separator is the root's ("/", "\\",
// "C:\\"); a drive alone ("C:") stays as it is; "." when there is none.
std::string DirectoryName(const char* path);

// Whether `name` (one directory entry's name) matches `pattern` (one
// component): '*' any run, '?' one byte, everything else itself ('[' too).
// Letter case as the system's file names have it: on Windows ASCII letters
// match either case.
bool MatchesPattern(const char* pattern, const char* name);

// Whether `path`'s last component names a device, which is never to be
// opened as a file (opening one can wait for ever on a serial port): on
// Windows CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also with the
// superscript digits 1, 2, 3 that Windows counts as digits), in any case,
// with any extension, with blanks before the extension or a ':' after the
// name, in any folder. Never on POSIX, where such names are files.
bool IsDeviceName(const char* path);

// A name that listings leave out by its name alone (POSIX: it begins with
// '.'). Windows marks hidden files by an attribute instead: none there.
bool HiddenByName(const char* name);

}  // namespace os
