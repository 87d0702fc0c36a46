/*
 * Collects standard output in one block shared by converted text and raw bytes, so both leave in
 * the order they were written, while the error stream goes out at once. PutLine and PrintOut pass
 * through Out, which puts a CR before each LF; WriteOut and WriteErr skip that step. A capture
 * string, when set, takes the bytes in place of its stream.
 */
#include "os/console.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "os/console_stream.h"
#include "os/test_hooks.h"
#include "os/text.h"

namespace os {
namespace {

constexpr size_t kBlock = 4096;

struct OutBuffer {
  char bytes[kBlock];
  size_t used = 0;
  int lineBuffered = -1;  // unknown until the first write
};

OutBuffer g_out;
std::string* g_capture_out = nullptr;
std::string* g_capture_err = nullptr;

void Flush() {
  stream::Write(1, g_out.bytes, g_out.used);
  g_out.used = 0;
}

void PutByte(char c) {
  // Flushing before the store keeps `used` within the block; a block just filled waits for the
  // next byte or a flush.
  if (g_out.used == kBlock) Flush();
  g_out.bytes[g_out.used++] = c;
}

void Out(const char* text, size_t n) {
  if (g_capture_out) {
    for (size_t i = 0; i < n; ++i) {
      if (text[i] == '\n') g_capture_out->push_back('\r');
      g_capture_out->push_back(text[i]);
    }
    return;
  }
  if (g_out.lineBuffered < 0) g_out.lineBuffered = stream::IsTerminal(1) ? 1 : 0;
  bool sawLf = false;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\n') {
      PutByte('\r');
      sawLf = true;
    }
    PutByte(text[i]);
  }
  // One flush after the whole text, so on a terminal "a\nb" sends the b as well.
  if (sawLf && g_out.lineBuffered) Flush();
}

// Formats into a stack buffer; long texts fall back to one heap buffer.
template <typename Sink>
void Format(Sink sink, const char* format, va_list args) {
  char small[1024];
  va_list copy;
  // The first vsnprintf uses up its list, so it gets the copy and `args` stays fresh for the
  // second.
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return;
  // n leaves out the terminator: 1023 characters still fit, 1024 go to the heap.
  if (static_cast<size_t>(n) < sizeof small) {
    sink(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  sink(big.data(), static_cast<size_t>(n));
}

}  // namespace

void PutLine(const char* text) {
  Out(text, strlen(text));
  Out("\n", 1);
}

void PrintOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format([](const char* p, size_t n) { Out(p, n); }, format, args);
  va_end(args);
}

void PrintErr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format(
      [](const char* p, size_t n) {
        // Unbuffered, and in as few writes as the text allows.
        char out[1024];
        for (size_t done = 0; done < n;) {
          size_t taken;
          size_t len = ToCrLf(p + done, n - done, out, sizeof out, &taken);
          if (g_capture_err) g_capture_err->append(out, len);
          else stream::Write(2, out, len);
          // Advances by input bytes consumed, not by `len`, which also counts the added CRs.
          done += taken;
        }
      },
      format, args);
  va_end(args);
}

void WriteOut(const char* bytes, size_t n) {
  if (g_capture_out) {
    g_capture_out->append(bytes, n);
    return;
  }
  if (g_out.lineBuffered < 0) g_out.lineBuffered = stream::IsTerminal(1) ? 1 : 0;
  for (size_t i = 0; i < n; ++i) PutByte(bytes[i]);
  if (g_out.lineBuffered && memchr(bytes, '\n', n)) Flush();
}

void WriteErr(const char* bytes, size_t n) {
  if (g_capture_err) g_capture_err->append(bytes, n);
  else stream::Write(2, bytes, n);
}

void FlushOut() {
  if (!g_capture_out) Flush();
}

void CaptureConsoleForTest(std::string* out, std::string* err) {
  // Only the pointers are kept, so the strings must outlive the capture; null restores the real
  // stream.
  g_capture_out = out;
  g_capture_err = err;
}

}  // namespace os
