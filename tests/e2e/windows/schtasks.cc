// The end-to-end tests' stand-in for schtasks.exe. It appends its command
// line, as the system gave it, to schtasks.calls beside itself, a line a
// call; copies the file that "/xml FILE" names to schtasks.xml beside
// itself; answers "/query" with 0 when schtasks.exists lies beside it, else
// 1, and everything else with 0.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

void Append(const std::wstring& path, const std::wstring& text) {
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
  DWORD written;
  WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
  CloseHandle(h);
}

}  // namespace

int main() {
  wchar_t own[32768];
  DWORD length = GetModuleFileNameW(nullptr, own, 32768);
  std::wstring dir(own, length);
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  Append(dir + L"schtasks.calls", std::wstring(GetCommandLineW()) + L"\n");
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) {
    if (_wcsicmp(argv[i], L"/query") == 0)
      return GetFileAttributesW((dir + L"schtasks.exists").c_str()) == INVALID_FILE_ATTRIBUTES ? 1 : 0;
    if (_wcsicmp(argv[i], L"/xml") == 0 && i + 1 < argc) CopyFileW(argv[i + 1], (dir + L"schtasks.xml").c_str(), FALSE);
  }
  return 0;
}
