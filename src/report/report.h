// What the scheduler tells: console lines, the one error-stream message, and
// time-stamped copies of event and failure lines in the log. Every text is
// exact and fixed.
#pragma once

#include "calendar/calendar.h"
#include "os/files.h"

// What a stamped report needs: the log and the cycle's one clock reading,
// which every line of that cycle is stamped with.
struct ReportContext {
  os::Handle log = os::kNoHandle;  // none: the console only
  CalendarDate date = {};
  ClockTime time = {};
};

// The log cannot be opened (error stream).
void ReportLogUnavailable(const char* logName);
// The scheduler's own directory cannot be found or entered.
void ReportNoHome();
void ReportScheduleUnavailable();
// A block read of events.shd failed.
void ReportScheduleUnreadable();
// A line that cannot be read as an entry: its first `length` bytes shown.
void ReportMalformedLine(const char* text, int length);
// A line the scan refuses for what it holds, with why ("NUL byte at column
// 7"): its first `length` bytes shown.
void ReportRefusedLine(const char* why, const char* text, int length);
void ReportTemporaryUnavailable();
void ReportDiskFull();
// Writing or flushing events.tmp failed other than by a short write.
void ReportTemporaryUnwritable();
// The entry's line would be too long to read back as one line once it is
// written back: the entry is not run.
void ReportLineTooLong(const char* line);
// events.tmp could not take the place of events.shd.
void ReportReplaceFailed();
// The commit lock stayed taken too long.
void ReportLockUnavailable();
// Console and log.
// A lock whose holder could not be checked stood unchanged too long.
void ReportLockBroken(const ReportContext& context, const char* host, unsigned pid);
void ReportSemaphoreNotTaken(const ReportContext& context, const char* semaphore);
// A semaphore whose holder on this machine is gone is removed.
void ReportSemaphoreBroken(const ReportContext& context, const char* semaphore, const char* host, unsigned pid);
void ReportEvent(const ReportContext& context, const char* actionText);
void ReportCantExecute(const ReportContext& context, const char* name);
// An entry that stalled cycle after cycle is left for the next run.
void ReportPassedOver(const ReportContext& context, const char* actionText);
// The run ends early on a signal.
void ReportStopped(const ReportContext& context, int signal);
