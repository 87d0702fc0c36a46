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
// The scheduler's own directory cannot be found or entered (before any log).
void ReportNoHome();

// Failures: an unstamped line on the console, and the same stamped in the
// log, so a run whose console nobody reads (cron, a timer, a scheduled
// task) still leaves its failures where they are looked for.
// events.shd cannot be opened; `error` is the open's errno: a symbolic
// link, which is never followed, says so.
void ReportScheduleUnavailable(const ReportContext& context, int error);
// A block read of events.shd failed.
void ReportScheduleUnreadable(const ReportContext& context);
// A line that cannot be read as an entry: its first `length` bytes shown.
void ReportMalformedLine(const ReportContext& context, const char* text, int length);
// A line the scan refuses for what it holds, with why ("NUL byte at column
// 7"): its first `length` bytes shown.
void ReportRefusedLine(const ReportContext& context, const char* why, const char* text, int length);
void ReportTemporaryUnavailable(const ReportContext& context);
void ReportDiskFull(const ReportContext& context);
// Writing or flushing events.tmp failed other than by a short write.
void ReportTemporaryUnwritable(const ReportContext& context);
// events.tmp could not be given the schedule's permission bits.
void ReportPermissionsNotCopied(const ReportContext& context);
// The entry's line would be too long to read back as one line once it is
// written back: the entry is not run.
void ReportLineTooLong(const ReportContext& context, const char* line);
// events.tmp could not take the place of events.shd.
void ReportReplaceFailed(const ReportContext& context);
// The commit lock stayed taken too long.
void ReportLockUnavailable(const ReportContext& context);
// The commit lock's file events.lck cannot be made here.
void ReportLockFileUnavailable(const ReportContext& context);

// After a failure told above: a waited action ran but its entry could not
// be moved on, so it runs again; the file met and the system's reason
// (strerror of `error`; none for 0).
void ReportNotCommitted(const ReportContext& context, const char* file, int error);

// Console and log.
// A lock whose holder could not be checked stood unchanged too long.
void ReportLockBroken(const ReportContext& context, const char* host, unsigned pid);
void ReportSemaphoreNotTaken(const ReportContext& context, const char* semaphore);
// As root, the record in `file` (a semaphore, the lock) is not trusted: the
// file, or a link by its name, is another user's.
void ReportUntrustedRecord(const ReportContext& context, const char* file, unsigned owner);
// As root, the schedule is not run: `why` says what is wrong and what to change.
void ReportScheduleDistrusted(const ReportContext& context, const char* why);
// A semaphore whose holder on this machine is gone is removed.
void ReportSemaphoreBroken(const ReportContext& context, const char* semaphore, const char* host, unsigned pid);
void ReportEvent(const ReportContext& context, const char* actionText);
void ReportCantExecute(const ReportContext& context, const char* name);
// A waited action ended with the exit code `value`, or by the signal `value`.
void ReportActionEnded(const ReportContext& context, const char* actionText, bool signalled, int value);
// An entry that stalled cycle after cycle is left for the next run.
void ReportPassedOver(const ReportContext& context, const char* actionText);
// The run ends early on a signal.
void ReportStopped(const ReportContext& context, int signal);
