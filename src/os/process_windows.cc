#include <errno.h>
#include <process.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/environment.h"
#include "os/fault.h"
#include "os/path.h"
#include "os/process.h"
#include "os/wide_windows.h"

namespace os {
namespace {

const char* const kExtensions[] = {".com", ".exe", ".cmd", ".bat"};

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

// Children started and not yet collected, so WaitChild can wait for a
// process id as POSIX waits for a pid. Never destroyed: watcher threads may
// still use it while the process ends.
struct Children {
  std::mutex mutex;
  std::map<int, HANDLE> running;
};
Children& TheChildren() {
  static Children* c = new Children;
  return *c;
}

HANDLE TakeChild(int pid) {
  Children& c = TheChildren();
  std::lock_guard<std::mutex> lock(c.mutex);
  auto it = c.running.find(pid);
  if (it == c.running.end()) return nullptr;
  HANDLE h = it->second;
  c.running.erase(it);
  return h;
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

// Started sharing the scheduler's console and standard handles, with its
// environment and current directory; no handle of ours is inheritable.
int Spawn(const std::string& program, const std::string& line, int* pid, HANDLE* process) {
  int e = fault::Check(Op::Spawn);
  if (e != 0) {
    errno = e > 0 ? e : EAGAIN;
    return -1;
  }
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError})
    if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi;
  std::wstring app = win::Wide(program.c_str());
  std::wstring cmd = win::Wide(line.c_str());
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return win::Failed();
  CloseHandle(pi.hThread);
  *pid = static_cast<int>(pi.dwProcessId);
  *process = pi.hProcess;
  return 0;
}

struct ThreadStart {
  void* (*routine)(void*);
  void* arg;
};

unsigned __stdcall RunThread(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.routine(start.arg);
  return 0;
}

}  // namespace

const char* Interpreter() {
  const char* comspec = EnvValue("COMSPEC");
  return comspec && *comspec ? comspec : "cmd.exe";
}

const char* InterpreterSwitch() { return "/c"; }

int StartProgram(StartMode mode, const char* name, char* const* words, bool search) {
  std::string path;
  if (!FindProgram(name, search, &path)) return -1;
  std::string line;
  if (IsBatch(path)) {
    // Run by the interpreter: "/c", the file's path as found, words[1..].
    const char* shell = Interpreter();
    std::string interpreter;
    if (!FindProgram(shell, true, &interpreter)) return -1;
    bool blank = path.find_first_of(" \t") != std::string::npos;
    std::string text = blank ? "\"" + path + "\"" : path;
    for (char* const* w = words + (words[0] ? 1 : 0); *w; ++w) text.append(" ").append(*w);
    char* argv[] = {const_cast<char*>(shell), const_cast<char*>("/c"), text.data(), nullptr};
    line = CommandLine(argv);
    path = interpreter;
  } else {
    line = CommandLine(words);
  }
  int pid;
  HANDLE process;
  if (Spawn(path, line, &pid, &process) != 0) return -1;
  if (mode == StartMode::Detached) {
    Children& c = TheChildren();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.running[pid] = process;
    return pid;
  }
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  bool got = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return got ? static_cast<int>(code) : -1;
}

int RunCommand(const char* text) {
  const char* shell = Interpreter();
  char* words[] = {const_cast<char*>(shell), const_cast<char*>("/c"), const_cast<char*>(text), nullptr};
  return StartProgram(StartMode::Wait, shell, words, true);
}

int WaitChild(int pid) {
  if (pid <= 0) return -1;
  HANDLE h = TakeChild(pid);
  if (!h) return -1;
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  return pid;
}

int WaitForEndedChild() {
  for (;;) {
    std::vector<std::pair<int, HANDLE>> children;
    {
      Children& c = TheChildren();
      std::lock_guard<std::mutex> lock(c.mutex);
      // Duplicated, so a watcher that collects its child meanwhile closes
      // only its own handle.
      for (const auto& [pid, h] : c.running) {
        HANDLE copy;
        if (DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
          children.emplace_back(pid, copy);
      }
    }
    if (children.empty()) return -1;
    // At most 64 handles a wait: in groups, looking again now and then.
    int ended = -1;
    bool one = children.size() <= MAXIMUM_WAIT_OBJECTS;
    for (size_t at = 0; at < children.size() && ended < 0; at += MAXIMUM_WAIT_OBJECTS) {
      size_t n = children.size() - at < MAXIMUM_WAIT_OBJECTS ? children.size() - at : MAXIMUM_WAIT_OBJECTS;
      std::vector<HANDLE> group;
      for (size_t i = 0; i < n; ++i) group.push_back(children[at + i].second);
      DWORD r = WaitForMultipleObjects(static_cast<DWORD>(n), group.data(), FALSE, one ? INFINITE : 0);
      if (r < WAIT_OBJECT_0 + n) ended = children[at + (r - WAIT_OBJECT_0)].first;
    }
    for (const auto& child : children) CloseHandle(child.second);
    if (ended >= 0) return ended;
    Sleep(20);
  }
}

int StartThread(void* (*routine)(void*), void* arg) {
  int e = fault::Check(Op::Thread);
  if (e != 0) {
    errno = e > 0 ? e : EAGAIN;
    return -1;
  }
  ThreadStart* start = new ThreadStart{routine, arg};
  uintptr_t thread = _beginthreadex(nullptr, 256 * 1024, RunThread, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) {
    delete start;
    errno = EAGAIN;
    return -1;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return 0;
}

}  // namespace os
