#include "report/report.h"

#include <stdio.h>
#include <string.h>

#include "os/console.h"

namespace {

// "dd.mm.yy hh:mm:ss  " from the cycle's clock reading; the year counts from
// 1900, so it has three digits from 2000 on.
int Stamp(const CycleState& s, char* out, size_t size) {
  return snprintf(out, size, "%02u.%02u.%02u %02u:%02u:%02u  ", unsigned{s.today.day}, unsigned{s.today.month},
                  s.today.year - 1900u, unsigned{s.now.hour}, unsigned{s.now.minute}, unsigned{s.now.second});
}

// The result of a log write is not looked at: the log never stops a run.
void Log(const CycleState& s, const char* text) {
  if (s.log == os::kNoHandle) return;
  char line[512];
  int n = Stamp(s, line, sizeof line);
  n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s", text);
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  os::WriteText(s.log, line, static_cast<size_t>(n));
}

void StampedLine(const CycleState& s, const char* text) {
  char stamp[64];
  Stamp(s, stamp, sizeof stamp);
  os::PrintOut("%s%s", stamp, text);
  Log(s, text);
}

}  // namespace

void ReportLogUnavailable(const char* logName) { os::PrintErr("Can't open log-file %s!\n", logName); }

void ReportNoHome() { os::PutLine("Can't find own directory !"); }

void ReportScheduleUnavailable() { os::PutLine("Can't open events.shd !"); }

void ReportScheduleUnreadable() { os::PutLine("Can't read events.shd !"); }

void ReportMalformedLine(const char* line) {
  os::PutLine("ERROR in events.shd in string:");
  os::PutLine(line);
}

void ReportTemporaryUnavailable() { os::PutLine("Can't open events.tmp !"); }

void ReportDiskFull() { os::PutLine("ERROR! Disk full! :-("); }

void ReportTemporaryUnwritable() { os::PutLine("Can't write events.tmp !"); }

void ReportLineTooLong(const char* line) {
  os::PutLine("ERROR in events.shd, line too long to write back:");
  os::PutLine(line);
}

void ReportReplaceFailed() { os::PutLine("Can't replace events.shd !"); }

void ReportLockUnavailable() { os::PutLine("Can't lock events.shd !"); }

void ReportLockBroken(const CycleState& state, const char* host, unsigned pid) {
  char text[512];
  snprintf(text, sizeof text, "Breaking stale lock events.lck of %s process %u!\n", host, pid);
  StampedLine(state, text);
}

void ReportSemaphoreNotTaken(const CycleState& state, const char* semaphore) {
  char text[256];
  snprintf(text, sizeof text, "Can't create semaphore %s!\n", semaphore);
  StampedLine(state, text);
}

void ReportEvent(const CycleState& state, const char* actionText) {
  char text[256];
  snprintf(text, sizeof text, "%s\n", actionText);
  StampedLine(state, text);
}

void ReportCantExecute(const CycleState& state, const char* name) {
  char text[512];
  snprintf(text, sizeof text, "Can't execute %s!\n", name);
  os::PrintOut("%s", text);
  Log(state, text);
}

void ReportPassedOver(const CycleState& state, const char* actionText) {
  char text[256];
  snprintf(text, sizeof text, "Passing over %s until the next run!\n", actionText);
  StampedLine(state, text);
}
