// launch [NAME=VALUE | -NAME]... -- PROGRAM [ARGS...]
// Sets or removes environment variables, starts PROGRAM with ARGS and ends
// with its exit code: the end-to-end tests' way to give a program under
// wine the PATH, COMSPEC, TEMP, TMP or HOME they mean, which wine would
// otherwise set from its own settings.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::wstring Quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    q.push_back(c);
  }
  q.append(backslashes * 2, L'\\');
  return q + L"\"";
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int i = 1;
  for (; i < argc && std::wstring(argv[i]) != L"--"; ++i) {
    std::wstring a = argv[i];
    if (a[0] == L'-') {
      SetEnvironmentVariableW(a.c_str() + 1, nullptr);
    } else {
      size_t eq = a.find(L'=');
      SetEnvironmentVariableW(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str());
    }
  }
  if (++i >= argc) return 254;
  std::wstring line;
  for (int j = i; j < argc; ++j) line += (j > i ? L" " : L"") + Quoted(argv[j]);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(argv[i], line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 253;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 252;
  GetExitCodeProcess(pi.hProcess, &code);
  return static_cast<int>(code);
}
