// For the Windows files of the os layer only: names and texts are UTF-8
// inside the scheduler and UTF-16 at the system's wide (W) calls; the
// system's error codes become the errno values callers test.
#pragma once

#include <windows.h>
// A macro of windows.h that would rename the os layer's own function.
#undef ReplaceFile

#include "os/fault.h"

#include <string>

namespace os::win {

std::wstring Wide(const char* utf8);
std::string Utf8(const wchar_t* wide, size_t n);
std::string Utf8(const wchar_t* wide);

// Sets errno from a system error code (GetLastError()).
void SetErrno(DWORD error);

// Sets errno from GetLastError() and returns -1, for failed calls.
int Failed();

// The fault injector's verdict for one call, errno set when it fails.
bool Injected(Op op);

}  // namespace os::win
