/*
 * Hands console bytes to the descriptors through unbuffered system calls, carrying on after
 * partial writes and interrupting signals.
 */
#include <errno.h>
#include <unistd.h>

#include "os/console_stream.h"

namespace os::stream {

void Write(int stream, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(stream, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

bool IsTerminal(int stream) { return isatty(stream) == 1; }

}  // namespace os::stream
