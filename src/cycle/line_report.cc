/*
 * Turns a scan's reading of a line it could not use into a reason and the bytes of the line to
 * show, and hands both to the report functions. Names refused once expanded are worded from the
 * refusal, other lines from the parse result. Reasons are built with snprintf in local buffers, so
 * a long variable name is cut short.
 */
#include "cycle/line_report.h"

#include <stdio.h>
#include <string.h>

#include "os/environment.h"
#include "report/report.h"

namespace {

// As much of a line's start as shows which line it is.
constexpr int kShownStart = 64;

// The printable ASCII bytes of a UTF-16 line: its text without the zero
// bytes of its characters.
int Printable(const char* text, int length, char* out) {
  int n = 0;
  // Stops at kShownStart bytes, the size of the caller's buffer, and adds no terminator: the
  // caller must pass the count on.
  for (int i = 0; i < length && n < kShownStart; ++i)
    if (text[i] >= 0x20 && text[i] < 0x7F) out[n++] = text[i];
  return n;
}

void ReportRefusedName(const ReportContext& report, const ScheduleLine& line, const ScanReading& r) {
  const char* field = r.unusableSemaphore ? "semaphore" : "condition";
  char why[256];
  switch (r.refusal.why) {
    case NameRefusal::TooLong:
      snprintf(why, sizeof why, "%%%s%% makes the %s too long", r.refusal.variable, field);
      break;
    case NameRefusal::HoldsLineEnd:
      snprintf(why, sizeof why, "%%%s%% puts a line end in the %s", r.refusal.variable, field);
      break;
    case NameRefusal::CodePageTooLong:
      // Resolve leaves the variable empty for this refusal, so the code page is named instead.
      snprintf(why, sizeof why, "the %s read in code page %u is too long as UTF-8", field, os::CodePage());
      break;
    case NameRefusal::DeviceName:
      snprintf(why, sizeof why, "the %s %s names a device", field, r.refusal.variable);
      break;
    default:
      snprintf(why, sizeof why, "%%%s%% leaves the %s empty", r.refusal.variable, field);
      break;
  }
  ReportRefusedLine(report, why, line.text, line.length);
}

}  // namespace

void ReportUnreadLine(const ReportContext& report, const ScheduleLine& line, const ScanReading& r, bool first) {
  // Must precede the switch: an Unusable line parsed as ParseOk and would be reported as
  // malformed.
  if (r.verdict == LineVerdict::Unusable) return ReportRefusedName(report, line, r);
  char why[128];
  int at = r.detail.column;
  // Tested before the switch, where a UTF-16 "9" would be told as a NUL byte at column 2.
  if (first && (r.parse == ParseNulByte || r.parse == ParseStrayCr) && LooksLikeUtf16(line)) {
    char shown[kShownStart];
    return ReportRefusedLine(report, "UTF-16 text", shown, Printable(line.text, line.length, shown));
  }
  switch (r.parse) {
    case ParseLineTooLong: {
      snprintf(why, sizeof why, "line too long (%lld bytes)", static_cast<long long>(line.diskLength));
      char shown[kShownStart + 4];
      // Up to a zero byte or a CR, which a terminal would take as a return.
      size_t upTo = strcspn(line.text, "\r");
      int n = upTo < kShownStart ? static_cast<int>(upTo) : kShownStart;
      memcpy(shown, line.text, static_cast<size_t>(n));
      // At most 64 + 3 bytes, which fits the 68 of shown; the length is passed, so no terminator
      // is needed.
      memcpy(shown + n, "...", 3);
      return ReportRefusedLine(report, why, shown, n + 3);
    }
    case ParseNulByte:
      snprintf(why, sizeof why, "NUL byte at column %d", at + 1);
      // Shows only what precedes the bad byte: at 5 gives column 6 and five bytes.
      return ReportRefusedLine(report, why, line.text, at);
    case ParseStrayCr:
      snprintf(why, sizeof why, "CR without LF at column %d", at + 1);
      return ReportRefusedLine(report, why, line.text, at);
    default:
      return ReportMalformedLine(report, line.text, ShownLength(line.text, line.length, r.parse));
  }
}
