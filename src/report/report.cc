#include "report/report.h"

#include <stdio.h>
#include <string.h>

#include "os/console.h"

namespace {

// "dd.mm.yy hh:mm:ss  " from the cycle's clock reading; the year counts from
// 1900, so it has three digits from 2000 on.
int Stamp(const ReportContext& c, char* out, size_t size) {
  return snprintf(out, size, "%02u.%02u.%02u %02u:%02u:%02u  ", unsigned{c.date.day}, unsigned{c.date.month},
                  c.date.year - 1900u, unsigned{c.time.hour}, unsigned{c.time.minute}, unsigned{c.time.second});
}

// The result of a log write is not looked at: the log never stops a run.
void Log(const ReportContext& c, const char* text) {
  if (c.log == os::kNoHandle) return;
  char line[512];
  int n = Stamp(c, line, sizeof line);
  n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s", text);
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  os::WriteText(c.log, line, static_cast<size_t>(n));
}

void StampedLine(const ReportContext& c, const char* text) {
  char stamp[64];
  Stamp(c, stamp, sizeof stamp);
  os::PrintOut("%s%s", stamp, text);
  Log(c, text);
}

}  // namespace

void ReportLogUnavailable(const char* logName) { os::PrintErr("Can't open log-file %s!\n", logName); }

void ReportNoHome() { os::PutLine("Can't find own directory !"); }

void ReportScheduleUnavailable() { os::PutLine("Can't open events.shd !"); }

void ReportScheduleUnreadable() { os::PutLine("Can't read events.shd !"); }

void ReportMalformedLine(const char* text, int length) {
  os::PutLine("ERROR in events.shd in string:");
  os::PrintOut("%.*s\n", length, text);
}

void ReportRefusedLine(const char* why, const char* text, int length) {
  os::PrintOut("ERROR in events.shd, %s in string:\n", why);
  os::PrintOut("%.*s\n", length, text);
}

void ReportTemporaryUnavailable() { os::PutLine("Can't open events.tmp !"); }

void ReportDiskFull() { os::PutLine("ERROR! Disk full! :-("); }

void ReportTemporaryUnwritable() { os::PutLine("Can't write events.tmp !"); }

void ReportLineTooLong(const char* line) {
  os::PutLine("ERROR in events.shd, line would be too long once written back:");
  os::PutLine(line);
}

void ReportReplaceFailed() { os::PutLine("Can't replace events.shd !"); }

void ReportLockUnavailable() { os::PutLine("Can't lock events.shd !"); }

void ReportLockBroken(const ReportContext& context, const char* host, unsigned pid) {
  char text[512];
  snprintf(text, sizeof text, "Breaking stale lock events.lck of %s process %u!\n", host, pid);
  StampedLine(context, text);
}

void ReportSemaphoreNotTaken(const ReportContext& context, const char* semaphore) {
  char text[256];
  snprintf(text, sizeof text, "Can't create semaphore %s!\n", semaphore);
  StampedLine(context, text);
}

void ReportSemaphoreBroken(const ReportContext& context, const char* semaphore, const char* host, unsigned pid) {
  char text[512];
  snprintf(text, sizeof text, "Breaking stale semaphore %s of %s process %u!\n", semaphore, host, pid);
  StampedLine(context, text);
}

void ReportEvent(const ReportContext& context, const char* actionText) {
  char text[256];
  snprintf(text, sizeof text, "%s\n", actionText);
  StampedLine(context, text);
}

void ReportCantExecute(const ReportContext& context, const char* name) {
  char text[512];
  snprintf(text, sizeof text, "Can't execute %s!\n", name);
  os::PrintOut("%s", text);
  Log(context, text);
}

void ReportPassedOver(const ReportContext& context, const char* actionText) {
  char text[256];
  snprintf(text, sizeof text, "Passing over %s until the next run!\n", actionText);
  StampedLine(context, text);
}

void ReportStopped(const ReportContext& context, int signal) {
  char text[64];
  snprintf(text, sizeof text, "Stopped by signal %d!\n", signal);
  StampedLine(context, text);
}
