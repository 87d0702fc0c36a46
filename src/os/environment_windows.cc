#include <stdio.h>
#include <string.h>

#include <deque>
#include <mutex>
#include <string>

#include "os/environment.h"
#include "os/test_hooks.h"
#include "os/wide_windows.h"

#include <shellapi.h>

namespace os {
namespace {

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// Values handed out stay valid for the whole run: a caller keeps the
// pointer, and a watcher thread may ask while the main thread does.
struct Values {
  std::mutex mutex;
  std::deque<std::string> kept;
};
Values& TheValues() {
  static Values* v = new Values;
  return *v;
}

const char* Keep(std::string value) {
  Values& v = TheValues();
  std::lock_guard<std::mutex> lock(v.mutex);
  for (const std::string& k : v.kept)
    if (k == value) return k.c_str();
  v.kept.push_back(std::move(value));
  return v.kept.back().c_str();
}

std::wstring g_test_own_path;
bool g_own_path_for_test = false;

int Copy(const std::string& s, char* out, size_t size) {
  if (s.empty() || s.size() >= size) return -1;
  memcpy(out, s.c_str(), s.size() + 1);
  return 0;
}

}  // namespace

// The process's own block, read at each call: its entries (NAME=value,
// and "=C:=C:\..." entries of the drives' directories, passed over) are in
// the order the system keeps them.
const char* EnvValue(const char* name) {
  std::wstring wname = win::Wide(name);
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return nullptr;
  const char* found = nullptr;
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
    if (e[0] == L'=') continue;
    size_t i = 0;
    while (i < wname.size() && e[i] != L'\0' && e[i] != L'=' && AsciiUpper(e[i]) == AsciiUpper(wname[i])) ++i;
    if (i == wname.size() && e[i] == L'=') {
      found = Keep(win::Utf8(e + i + 1));
      break;
    }
  }
  FreeEnvironmentStringsW(block);
  return found;
}

unsigned ProcessId() { return static_cast<unsigned>(GetCurrentProcessId()); }

namespace {
unsigned g_test_user = kNoUserForTest;
}  // namespace

// No user ids: never root, so the checks that only root makes are never made.
unsigned EffectiveUser() { return g_test_user != kNoUserForTest ? g_test_user : 1; }

void SetEffectiveUserForTest(unsigned uid) { g_test_user = uid; }

int GroupId(const char*, unsigned*) { return -1; }

void UserText(unsigned uid, char* out, size_t size) { snprintf(out, size, "uid %u", uid); }

void GroupText(unsigned gid, char* out, size_t size) { snprintf(out, size, "gid %u", gid); }

int HostName(char* out, size_t size) {
  wchar_t name[256];
  DWORD n = sizeof name / sizeof name[0];
  if (size == 0 || !GetComputerNameExW(ComputerNameDnsHostname, name, &n)) return -1;
  std::string s = win::Utf8(name, n);
  if (s.size() >= size) s.resize(size - 1);
  memcpy(out, s.c_str(), s.size() + 1);
  return 0;
}

// Windows names no boot: the holder check rests on the process's creation
// time, which no later process of the same id shares.
int BootId(char* out, size_t size) {
  if (size == 0) return -1;
  out[0] = '\0';
  return 0;
}

uint64_t ProcessStartTime(unsigned pid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!p) return 0;
  FILETIME created, exited, kernel, user;
  uint64_t start = 0;
  if (GetProcessTimes(p, &created, &exited, &kernel, &user))
    start = (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  CloseHandle(p);
  return start;
}

// A process that has ended goes on holding its id while anyone holds a
// handle to it (its parent, above all, until it has done what the end
// stands for), as an uncollected child does on POSIX.
bool ProcessExists(unsigned pid) {
  if (pid == 0) return false;
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  // Another user's process: it exists, though it may not be looked at.
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(p);
  return true;
}

int OwnPath(const char*, char* out, size_t size) {
  std::wstring path;
  if (g_own_path_for_test) {
    wchar_t full[32768];
    DWORD n = GetFullPathNameW(g_test_own_path.c_str(), 32768, full, nullptr);
    if (n == 0 || n >= 32768) return -1;
    path.assign(full, n);
  } else {
    wchar_t own[32768];
    DWORD n = GetModuleFileNameW(nullptr, own, 32768);
    if (n == 0 || n >= 32768) return -1;
    path.assign(own, n);
  }
  return Copy(win::Utf8(path.c_str(), path.size()), out, size);
}

void SetOwnPathForTest(const char* path) {
  g_own_path_for_test = path != nullptr;
  g_test_own_path = path ? win::Wide(path) : std::wstring();
}

bool IsSystemHelpSwitch(const char* arg) { return strcmp(arg, "/?") == 0; }

bool NonUtf8InCodePage() { return true; }

unsigned CodePage() { return GetACP(); }

bool CodePageToUtf8(const char* text, char* out, size_t size) {
  out[0] = '\0';
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  std::string utf8 = win::Utf8(wide.c_str());
  if (utf8.size() >= size) return false;
  memcpy(out, utf8.c_str(), utf8.size() + 1);
  return true;
}

void Utf8Arguments(int* argc, char*** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return;
  // Kept for the whole run, as the C runtime keeps its own argv.
  char** args = new char*[static_cast<size_t>(n) + 1];
  for (int i = 0; i < n; ++i) args[i] = strdup(win::Utf8(wide[i]).c_str());
  args[n] = nullptr;
  LocalFree(wide);
  *argc = n;
  *argv = args;
}

}  // namespace os
