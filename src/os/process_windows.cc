#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/console.h"
#include "os/environment.h"
#include "os/fault.h"
#include "os/path.h"
#include "os/process.h"
#include "os/wide_windows.h"

#include <shellapi.h>

namespace os {
namespace {

const char* const kExtensions[] = {".com", ".exe", ".cmd", ".bat"};

// The watcher of a held program is this same executable, started with this
// variable set: it does the watcher's work before main() and ends.
constexpr wchar_t kWatcherVariable[] = L"SCHED_WATCHER_OF";

bool EndsWith(const std::string& s, const char* ext) {
  size_t n = strlen(ext);
  return s.size() >= n && _stricmp(s.c_str() + s.size() - n, ext) == 0;
}

bool IsBatch(const std::string& path) { return EndsWith(path, ".cmd") || EndsWith(path, ".bat"); }

bool IsFile(const std::string& path) {
  DWORD a = GetFileAttributesW(win::Wide(path.c_str()).c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// In one place: the name itself if it has an extension, then the name with
// each of the extensions; the first file that exists.
bool FindIn(const std::string& base, std::string* found) {
  const char* last = base.c_str() + DirectoryPartLength(base.c_str());
  if (strchr(last, '.') && IsFile(base)) {
    *found = base;
    return true;
  }
  for (const char* ext : kExtensions) {
    if (IsFile(base + ext)) {
      *found = base + ext;
      return true;
    }
  }
  return false;
}

bool FindProgram(const char* name, bool search, std::string* found) {
  if (*name == '\0') return false;
  if (FindIn(name, found)) return true;
  // A drive letter or a leading separator names one place only.
  bool placed = IsSeparator(name[0]) || (name[0] != '\0' && name[1] == ':');
  if (!search || placed) return false;
  const char* path = EnvValue("PATH");
  while (path && *path) {
    const char* end = strchr(path, ';');
    std::string dir(path, end ? static_cast<size_t>(end - path) : strlen(path));
    if (!dir.empty() && dir.size() + strlen(name) + 5 < MAX_PATH) {
      if (!IsSeparator(dir.back())) dir += '\\';
      if (FindIn(dir + name, found)) return true;
    }
    if (!end) break;
    path = end + 1;
  }
  return false;
}

// The command line: words[0] as the program's own name (quoted when it holds
// a blank, as Windows expects of a program name), then the argument text,
// words[1..] joined by single blanks, unquoted.
std::string CommandLine(char* const* words) {
  std::string line;
  if (words[0]) {
    bool blank = strpbrk(words[0], " \t") != nullptr;
    line = blank ? "\"" + std::string(words[0]) + "\"" : words[0];
    for (char* const* w = words + 1; *w; ++w) line.append(" ").append(*w);
  }
  return line;
}

// What is to be started for `name`: the file found, and the command line;
// a .cmd or .bat goes to the interpreter with "/c", its path and the words.
bool Plan(const char* name, char* const* words, bool search, std::string* program, std::string* line) {
  if (!FindProgram(name, search, program)) return false;
  if (!IsBatch(*program)) {
    *line = CommandLine(words);
    return true;
  }
  const char* shell = Interpreter();
  std::string interpreter;
  if (!FindProgram(shell, true, &interpreter)) return false;
  bool blank = program->find_first_of(" \t") != std::string::npos;
  std::string text = blank ? "\"" + *program + "\"" : *program;
  for (char* const* w = words + (words[0] ? 1 : 0); *w; ++w) text.append(" ").append(*w);
  char* argv[] = {const_cast<char*>(shell), const_cast<char*>("/c"), text.data(), nullptr};
  *line = CommandLine(argv);
  *program = interpreter;
  return true;
}

// Children started and not yet collected, so WaitAnyChild can wait for them
// as POSIX waits for its children. Never destroyed: the process may end
// while it is in use.
struct Children {
  std::mutex mutex;
  std::map<int, HANDLE> running;
  std::map<int, std::string> files;  // of held programs: what their end releases
};
Children& TheChildren() {
  static Children* c = new Children;
  return *c;
}

void Keep(int pid, HANDLE process) {
  Children& c = TheChildren();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.running[pid] = process;
}

HANDLE Take(int pid) {
  Children& c = TheChildren();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.running.find(pid);
  if (it == c.running.end()) return nullptr;
  HANDLE h = it->second;
  c.running.erase(it);
  return h;
}

HANDLE Find(int pid) {
  Children& c = TheChildren();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.running.find(pid);
  return it == c.running.end() ? nullptr : it->second;
}

// The stop signals as console control events: noted, and an event set for
// the waits they end.
std::atomic<int> g_stop{0};
HANDLE StopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnControl(DWORD type) {
  int signal = type == CTRL_C_EVENT ? SIGINT : type == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
  int none = 0;
  g_stop.compare_exchange_strong(none, signal);
  SetEvent(StopEvent());
  return TRUE;  // the run ends after the cycle in progress
}

// Started sharing the scheduler's console and standard handles, with its
// environment and current directory; no handle of ours is inheritable.
int Spawn(const std::string& program, const std::string& line, DWORD flags, PROCESS_INFORMATION* pi) {
  int e = fault::Check(Op::Spawn);
  if (e != 0) {
    errno = e > 0 ? e : EAGAIN;
    return -1;
  }
  // A child's output never comes before what the scheduler printed earlier.
  FlushOut();
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  std::wstring app = win::Wide(program.c_str());
  std::wstring cmd = win::Wide(line.c_str());
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, pi)) {
    fault::NoteStartFailed();
    return win::Failed();
  }
  return 0;
}

uint64_t CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

std::string Hex(const void* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<const unsigned char*>(bytes)[i];
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::string Unhex(const std::string& hex) {
  std::string s;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) s += static_cast<char>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return s;
}

std::string ReadWhole(const std::wstring& name) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string(1, '\0') + "none";
  std::string s;
  char buf[1024];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0 && s.size() < 65536) s.append(buf, n);
  CloseHandle(h);
  return s;
}

// Removes `file` if it holds exactly `record`: a semaphore taken afresh by
// another since is left to its holder.
void RemoveIfRecord(const std::wstring& file, const std::string& record) {
  if (ReadWhole(file) == record) DeleteFileW(file.c_str());
}

// The watcher: "watch PID START EVENT FILE RECORD", the last three in hex.
// It names itself to its scheduler by the event once it holds the program,
// then waits for it and removes the file.
void Watch() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 6) ExitProcess(2);
  DWORD pid = wcstoul(argv[1], nullptr, 10);
  uint64_t start = wcstoull(argv[2], nullptr, 10);
  std::wstring event = win::Wide(Unhex(win::Utf8(argv[3])).c_str());
  std::wstring file = win::Wide(Unhex(win::Utf8(argv[4])).c_str());
  std::string record = Unhex(win::Utf8(argv[5]));
  HANDLE program = pid ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid) : nullptr;
  // An id given to another process is no program of ours.
  if (program && CreationTime(program) != start) {
    CloseHandle(program);
    program = nullptr;
  }
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, event.c_str());
  if (ready) {
    SetEvent(ready);
    CloseHandle(ready);
  }
  if (program) WaitForSingleObject(program, INFINITE);
  RemoveIfRecord(file, record);
  ExitProcess(0);
}

}  // namespace

void RunWatcherIfOne() {
  wchar_t value[8];
  if (GetEnvironmentVariableW(kWatcherVariable, value, 8) > 0) Watch();
}

namespace {

// Starts the watcher of the held program and waits until it holds it: true,
// or false when no watcher could be had (the program then runs unwatched).
bool StartWatcher(const HeldProgram& held, HANDLE process, const char* file, const void* record, size_t n) {
  // This very program, whatever home a test gave the scheduler.
  wchar_t own[32768];
  DWORD length = GetModuleFileNameW(nullptr, own, 32768);
  if (length == 0 || length >= 32768) return false;
  wchar_t eventName[64];
  static std::atomic<unsigned> count{0};
  swprintf(eventName, 64, L"Local\\sched-watcher-%lu-%u", GetCurrentProcessId(), ++count);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, eventName);
  if (!ready) return false;
  std::string line = "sched-watcher " + std::to_string(held.pid) + " " + std::to_string(CreationTime(process)) + " " +
                     Hex(win::Utf8(eventName).c_str(), win::Utf8(eventName).size()) + " " +
                     Hex(file, strlen(file)) + " " + Hex(record, n);
  // Its own environment, with the mark that makes it a watcher; no console
  // (so no control event reaches it) and none of our handles.
  SetEnvironmentVariableW(kWatcherVariable, L"1");
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::wstring app(own, length);
  std::wstring cmd = win::Wide(line.c_str());
  bool made = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                             DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(kWatcherVariable, nullptr);
  bool holding = false;
  if (made) {
    HANDLE either[] = {ready, pi.hProcess};
    holding = WaitForMultipleObjects(2, either, FALSE, 10000) == WAIT_OBJECT_0;
    CloseHandle(pi.hThread);
    // A child of ours, as on POSIX: the run's last wait may be for it.
    Keep(static_cast<int>(pi.dwProcessId), pi.hProcess);
  }
  if (!holding) fault::NoteStartFailed();
  CloseHandle(ready);
  return holding;
}

}  // namespace

const char* Interpreter() {
  const char* comspec = EnvValue("COMSPEC");
  return comspec && *comspec ? comspec : "cmd.exe";
}

const char* InterpreterSwitch() { return "/c"; }

int StartProgram(StartMode mode, const char* name, char* const* words, bool search, ProgramEnd* end) {
  std::string program, line;
  if (!Plan(name, words, search, &program, &line)) return -1;
  PROCESS_INFORMATION pi;
  if (Spawn(program, line, 0, &pi) != 0) return -1;
  CloseHandle(pi.hThread);
  int pid = static_cast<int>(pi.dwProcessId);
  if (mode == StartMode::Detached) {
    Keep(pid, pi.hProcess);
    return pid;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  bool got = GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (got && end) *end = ProgramEnd{true, false, static_cast<int>(code)};
  return got ? static_cast<int>(code) : -1;
}

// The process is made suspended: its id and creation time are there to be
// recorded before it runs a single instruction of the program. A program
// that cannot be found has no process: the record then names this one,
// whose end releases the semaphore as well.
int HoldProgram(const char* name, char* const* words, bool search, bool watched, const char* file, HeldProgram* out) {
  *out = HeldProgram();
  std::string program, line;
  PROCESS_INFORMATION pi;
  out->watched = watched;
  if (!Plan(name, words, search, &program, &line)) {
    if (fault::Check(Op::Spawn) != 0) {
      errno = EAGAIN;
      *out = HeldProgram();
      return -1;
    }
    out->pid = static_cast<int>(GetCurrentProcessId());
  } else {
    if (Spawn(program, line, CREATE_SUSPENDED, &pi) != 0) {
      *out = HeldProgram();
      return -1;
    }
    out->pid = static_cast<int>(pi.dwProcessId);
    out->control = static_cast<Handle>(reinterpret_cast<intptr_t>(pi.hThread));
    Keep(out->pid, pi.hProcess);
  }
  Children& c = TheChildren();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.files[out->pid] = file ? file : "";
  return 0;
}

namespace {

std::string TakeFile(int pid) {
  Children& c = TheChildren();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.files.find(pid);
  if (it == c.files.end()) return std::string();
  std::string file = it->second;
  c.files.erase(it);
  return file;
}

}  // namespace

int StartHeld(HeldProgram& held, const void* record, size_t n) {
  if (held.pid <= 0) return -1;
  // Made before the event line was printed: it runs only now.
  FlushOut();
  HANDLE thread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(held.control));
  std::string file = TakeFile(held.pid);
  if (held.control == kNoHandle) {
    // Nothing to start: a watched one's semaphore goes at once, as its
    // watcher would remove it.
    if (!held.watched || held.started) return -1;
    if (!file.empty()) RemoveIfRecord(win::Wide(file.c_str()), std::string(static_cast<const char*>(record), n));
    held.started = true;
    return 0;
  }
  if (held.watched) {
    HANDLE process = Take(held.pid);
    held.watcher = StartWatcher(held, process, file.c_str(), record, n) ? 1 : -1;
    ResumeThread(thread);
    CloseHandle(thread);
    if (process) CloseHandle(process);
    held.control = kNoHandle;
    held.started = true;
    return 0;
  }
  ResumeThread(thread);
  CloseHandle(thread);
  held.control = kNoHandle;
  held.started = true;
  return 0;
}

// Windows ends programs with exit codes only: no signals.
ProgramEnd WaitHeld(HeldProgram& held) {
  if (held.watched || !held.started) return ProgramEnd();
  HANDLE process = Find(held.pid);
  if (!process) return ProgramEnd();
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return ProgramEnd();
  return ProgramEnd{true, false, static_cast<int>(code)};
}

void EndHeld(HeldProgram& held) {
  if (held.pid > 0) TakeFile(held.pid);
  if (held.pid > 0 && held.control != kNoHandle) {
    // Never started: it ends before it ran anything.
    HANDLE process = Take(held.pid);
    if (process) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }
    CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(held.control)));
  } else if (held.pid > 0 && !held.watched) {
    HANDLE process = Take(held.pid);
    if (process) CloseHandle(process);
  }
  held = HeldProgram();
}

int WaitAnyChild() {
  for (;;) {
    std::vector<std::pair<int, HANDLE>> children;
    {
      Children& c = TheChildren();
      std::lock_guard<std::mutex> lock(c.mutex);
      for (const auto& [pid, h] : c.running) children.emplace_back(pid, h);
    }
    if (children.empty()) return -1;
    // At most 64 handles a wait, the stop event among them: in groups,
    // looking again now and then.
    bool one = children.size() < MAXIMUM_WAIT_OBJECTS;
    for (size_t at = 0; at < children.size(); at += MAXIMUM_WAIT_OBJECTS - 1) {
      size_t n = children.size() - at < MAXIMUM_WAIT_OBJECTS - 1 ? children.size() - at : MAXIMUM_WAIT_OBJECTS - 1;
      std::vector<HANDLE> group = {StopEvent()};
      for (size_t i = 0; i < n; ++i) group.push_back(children[at + i].second);
      DWORD r = WaitForMultipleObjects(static_cast<DWORD>(group.size()), group.data(), FALSE, one ? INFINITE : 0);
      if (r == WAIT_OBJECT_0) return 0;
      if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + group.size()) {
        int pid = children[at + (r - WAIT_OBJECT_0 - 1)].first;
        HANDLE h = Take(pid);
        if (h) CloseHandle(h);
        return pid;
      }
    }
    Sleep(20);
  }
}

void CollectEndedChildren() {
  std::vector<int> ended;
  {
    Children& c = TheChildren();
    std::lock_guard<std::mutex> lock(c.mutex);
    for (const auto& [pid, h] : c.running)
      if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0 && !c.files.count(pid)) ended.push_back(pid);
  }
  for (int pid : ended) {
    HANDLE h = Take(pid);
    if (h) CloseHandle(h);
  }
}

void CatchStopSignals() {
  g_stop = 0;
  ResetEvent(StopEvent());
  SetConsoleCtrlHandler(OnControl, TRUE);
}

int StopSignal() { return g_stop; }

bool PlanProgram(const char* name, char* const* words, bool search, ProgramPlan* plan) {
  *plan = ProgramPlan();
  if (!FindProgram(name, search, &plan->found)) {
    plan->commandLine = CommandLine(words);  // what a program of that name would get
    return false;
  }
  return Plan(name, words, search, &plan->started, &plan->commandLine);
}

}  // namespace os
