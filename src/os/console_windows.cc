#include "os/console_stream.h"
#include "os/wide_windows.h"

namespace os::stream {
namespace {

HANDLE Std(int stream) { return GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE); }

}  // namespace

// The bytes go out as they are, with WriteFile: the line ends are already
// CR LF, which the C runtime's text mode would make CR CR LF.
void Write(int stream, const char* p, size_t n) {
  HANDLE h = Std(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (n > 0) {
    DWORD chunk = n > 0x10000 ? 0x10000 : static_cast<DWORD>(n);
    DWORD w = 0;
    if (!WriteFile(h, p, chunk, &w, nullptr) || w == 0) return;
    p += w;
    n -= w;
  }
}

bool IsTerminal(int stream) {
  DWORD mode;
  return GetConsoleMode(Std(stream), &mode) != 0;
}

}  // namespace os::stream
