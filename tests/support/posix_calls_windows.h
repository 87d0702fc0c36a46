// Included before every unit test source of the Windows build: the few
// POSIX calls the tests make, in Windows terms, so one test source serves
// both systems.
#pragma once

#ifdef __cplusplus
#include <windows.h>
#undef ReplaceFile

#include <direct.h>
#include <io.h>
#include <stdlib.h>

#include <string>

// Through the system's own environment block, which the scheduler reads
// (the C runtime's _putenv would drop a variable set to empty).
inline std::wstring PosixCallsWide(const char* s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}
inline int setenv(const char* name, const char* value, int) {
  return SetEnvironmentVariableW(PosixCallsWide(name).c_str(), PosixCallsWide(value).c_str()) ? 0 : -1;
}
inline int unsetenv(const char* name) {
  SetEnvironmentVariableW(PosixCallsWide(name).c_str(), nullptr);
  return 0;
}
inline int mkdir(const char* path, unsigned) { return CreateDirectoryW(PosixCallsWide(path).c_str(), nullptr) ? 0 : -1; }
#endif
