// The test helpers on Windows, through the wide calls: names are UTF-8 in
// the tests as in the scheduler.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A length of -1 makes the counts include the terminating null, which the resize drops: "ab" gives
// n = 3 and a string of 2. A failed conversion gives n = 0, and the one-character buffer then
// shrinks to an empty string.
std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// The reverse of Wide, with the same count that includes the terminating null.
std::string Utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Prints the thread's last error code, so it must be called before another system call can change
// it.
[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "%s: error %lu\n", what.c_str(), static_cast<unsigned long>(GetLastError()));
  abort();
}

}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) Die("GetTempPath");
  // The name joins the process id with the tick count modulo 100000 plus the attempt: process 120
  // at tick 5400123 tries sched-test-120-123 first, then 124 if the tick has not moved.
  // CreateDirectoryW fails on an existing name, so a directory is never taken over from another
  // run.
  for (unsigned attempt = 0;; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"sched-test-%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
             static_cast<unsigned>(GetTickCount64() % 100000) + attempt);
    std::wstring path = std::wstring(base, n) + name;
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      // Forward slashes, as the tests join names: Windows takes both.
      path_ = Utf8(path);
      for (char& c : path_)
        if (c == '\\') c = '/';
      if (!path_.empty() && path_.back() == '/') path_.pop_back();
      return;
    }
    // Only a name already in use is worth another try; other errors, or too many attempts, end the
    // program.
    if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 1000) Die("CreateDirectory");
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files would refuse to go.
  for (const auto& e : fs::recursive_directory_iterator(fs::path(Wide(path_)), ec))
    SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  // With ec passed, a failed removal is stored there instead of thrown out of the destructor.
  fs::remove_all(fs::path(Wide(path_)), ec);
}

// Only the write bits of `mode` matter here: 0444 & 0222 is 0 and makes the file read-only, while
// 0644 & 0222 is 0200 and leaves it writable.
void WriteFile(const std::string& path, const std::string& bytes, unsigned mode) {
  std::wstring w = Wide(path);
  // CREATE_ALWAYS is refused on a read-only file, so an earlier one is made writable first. For a
  // new file this call fails, and the result is ignored.
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Die("open " + path);
  DWORD written = 0;
  if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written != bytes.size())
    Die("write " + path);
  CloseHandle(h);
  // Windows has one permission bit: a file without any write bit is read-only.
  if ((mode & 0222) == 0) SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_READONLY);
}

std::string ReadFile(const std::string& path) {
  // The full sharing flags let the file be read while another handle has it open for writing or
  // deletion, if that handle shares reading.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // An unopenable file reads as this marker with its path, so a failed comparison shows which file
  // it was.
  if (h == INVALID_HANDLE_VALUE) return std::string("<missing ") + path + ">";
  std::string out;
  char buf[65536];
  DWORD n;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

// Directories count too, as they have attributes like files.
bool FileExists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::set<std::string> ListDirectory(const std::string& dir) {
  std::set<std::string> names;
  WIN32_FIND_DATAW data;
  // The search returns the first name along with the handle, hence the do loop that uses `data`
  // before asking for the next.
  HANDLE find = FindFirstFileW(Wide(dir + "/*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = Utf8(data.cFileName);
    if (name != "." && name != "..") names.insert(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}
