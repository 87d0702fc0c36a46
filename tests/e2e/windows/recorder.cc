// The end-to-end tests' stand-in for a started program on Windows. A copy
// named NAME (job.exe, job.com) records, into NAME.rec beside itself, its
// command line as the system gave it and its current directory, one a line,
// after doing what NAME.cfg beside it says, a line at a time:
//   record FILE  record into FILE instead
//   say TEXT     record TEXT as a line after the directory
//   touch FILE   create FILE (relative to the current directory)
//   wait FILE    wait until FILE exists (10 s at most)
//   sleep MS     pause MS milliseconds
//   sem FILE     record "semaphore" as a third line if FILE exists then
//   after FILE   create FILE once the record is there
//   copy FROM TO copy FROM to TO once the record is there
//   args         record after those lines the words its C runtime split
//                the command line into, "argv[N]=WORD" a line (in the ANSI
//                code page, as main() gets them)
//   exit N       end with N (else 0)
// The record appears whole: written as NAME.rec.part and renamed.
#include <windows.h>

#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(w.size() - 1);
  return w;
}

bool Exists(const std::string& name) { return GetFileAttributesW(Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string s;
  char buf[4096];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
  CloseHandle(h);
  return s;
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

}  // namespace

int main(int argc, char** argv) {
  wchar_t own[32768];
  DWORD n = GetModuleFileNameW(nullptr, own, 32768);
  std::wstring base(own, n);
  std::string config = ReadAll(base + L".cfg");
  int code = 0;
  std::string semaphore, said;
  bool args = false;
  std::vector<std::string> after;
  std::vector<std::pair<std::string, std::string>> copies;
  std::wstring record = base + L".rec";
  size_t at = 0;
  while (at < config.size()) {
    size_t end = config.find('\n', at);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(at, end - at);
    at = end + 1;
    size_t blank = line.find(' ');
    if (line == "args") args = true;
    if (blank == std::string::npos) continue;
    std::string word = line.substr(0, blank), arg = line.substr(blank + 1);
    if (word == "record") {
      record = Wide(arg);
    } else if (word == "say") {
      said += arg + "\n";
    } else if (word == "sleep") {
      Sleep(static_cast<DWORD>(atoi(arg.c_str())));
    } else if (word == "touch") {
      WriteAll(Wide(arg), "");
    } else if (word == "wait") {
      for (int i = 0; i < 400 && !Exists(arg); ++i) Sleep(25);
    } else if (word == "sem") {
      semaphore = arg;
    } else if (word == "after") {
      after.push_back(arg);
    } else if (word == "copy") {
      size_t to = arg.find(' ');
      copies.emplace_back(arg.substr(0, to), to == std::string::npos ? "" : arg.substr(to + 1));
    } else if (word == "exit") {
      code = atoi(arg.c_str());
    }
  }
  wchar_t cwd[32768];
  GetCurrentDirectoryW(32768, cwd);
  std::string text = Utf8(GetCommandLineW()) + "\n" + Utf8(cwd) + "\n";
  text += said;
  if (!semaphore.empty() && Exists(semaphore)) text += "semaphore\n";
  for (int i = 0; args && i < argc; ++i) text += "argv[" + std::to_string(i) + "]=" + argv[i] + "\n";
  WriteAll(record + L".part", text);
  MoveFileExW((record + L".part").c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
  for (const std::string& name : after) WriteAll(Wide(name), "");
  for (const auto& [from, to] : copies) CopyFileW(Wide(from).c_str(), Wide(to).c_str(), FALSE);
  return code;
}
