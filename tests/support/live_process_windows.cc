/*
 * Holds a suspended copy of the test program by its process handle until the destructor ends it.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "support/live_process.h"

// This test program again, suspended before it runs a line of its own.
LiveProcess::LiveProcess() {
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  wchar_t line[] = L"suspended";
  // A result equal to the buffer size means the path was cut off, so it is refused like 0.
  if (n == 0 || n >= 32768 ||
      !CreateProcessW(self, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si, &pi)) {
    fprintf(stderr, "CreateProcess: error %lu\n", static_cast<unsigned long>(GetLastError()));
    abort();
  }
  CloseHandle(pi.hThread);
  handle_ = pi.hProcess;
  pid_ = static_cast<unsigned>(pi.dwProcessId);
}

LiveProcess::~LiveProcess() {
  TerminateProcess(handle_, 1);
  // TerminateProcess only starts the ending; the wait returns once the process is really gone.
  WaitForSingleObject(handle_, INFINITE);
  CloseHandle(handle_);
}

