/*
 * Turns what happens in a scheduler run into console lines and, when a log is open, stamped copies
 * there. The reporting functions pick or format a text and, with three exceptions, hand it to a
 * helper: StampedLine stamps both outputs, Failure leaves the console line bare, and
 * FailureWithLine adds the schedule line concerned. Log copies all go through Log, which takes the
 * time from the caller's ReportContext and not from a clock. Nothing is kept between calls.
 */
#include "report/report.h"

#include <stdio.h>
#include <string.h>

#include "os/console.h"
#include "os/environment.h"
#include "os/files.h"

namespace {

// "dd.mm.yy hh:mm:ss  " from the cycle's clock reading; the year counts from
// 1900, so it has three digits from 2000 on.
int Stamp(const ReportContext& c, char* out, size_t size) {
  // 5 March 2024, 07:08:09 gives "05.03.124 07:08:09  ", 20 bytes. The return value is that
  // length, which Log uses as the place to append the text.
  return snprintf(out, size, "%02u.%02u.%02u %02u:%02u:%02u  ", unsigned{c.date.day}, unsigned{c.date.month},
                  c.date.year - 1900u, unsigned{c.time.hour}, unsigned{c.time.minute}, unsigned{c.time.second});
}

// The result of a log write is not looked at: the log never stops a run.
void Log(const ReportContext& c, const char* text) {
  if (c.log == os::kNoHandle) return;
  char line[1024];
  int n = Stamp(c, line, sizeof line);
  n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s", text);
  // snprintf returns the length it wanted, not what it stored. A 1023-byte text after a 20-byte
  // stamp gives 1043, so n is brought back to the 1023 bytes really in the buffer; without this
  // the write would run past its end.
  if (n >= static_cast<int>(sizeof line)) n = sizeof line - 1;
  os::WriteText(c.log, line, static_cast<size_t>(n));
}

// The text must bring its own line feed, unlike the one given to Failure, which adds it for the
// log.
void StampedLine(const ReportContext& c, const char* text) {
  char stamp[64];
  Stamp(c, stamp, sizeof stamp);
  // Names from the schedule are passed as arguments, so a '%' in them is printed and not read as a
  // format.
  os::PrintOut("%s%s", stamp, text);
  Log(c, text);
}

}  // namespace

void ReportLogUnavailable(const char* logName) { os::PrintErr("Can't open log-file %s!\n", logName); }

void ReportNoHome() { os::PutLine("Can't find own directory !"); }

namespace {

// A failure: the console line as it always was, a stamped twin in the log.
void Failure(const ReportContext& c, const char* text) {
  os::PutLine(text);
  char line[1024];
  snprintf(line, sizeof line, "%s\n", text);
  Log(c, line);
}

// A failure followed by the line it is about, its first `length` bytes:
// one stamp in the log for the two lines.
void FailureWithLine(const ReportContext& c, const char* text, const char* line, int length) {
  os::PutLine(text);
  // The precision stops the output after `length` bytes, so the line may go on beyond them; a zero
  // byte ends it sooner.
  os::PrintOut("%.*s\n", length, line);
  // The log's copy of the two lines together is cut at 511 bytes; the console's is not.
  char both[512];
  snprintf(both, sizeof both, "%s\n%.*s\n", text, length, line);
  Log(c, both);
}

}  // namespace

void ReportScheduleUnavailable(const ReportContext& context, int error) {
  Failure(context, os::IsLinkRefused(error) ? "Can't open events.shd, a symbolic link !" : "Can't open events.shd !");
}

void ReportScheduleUnreadable(const ReportContext& context) { Failure(context, "Can't read events.shd !"); }

void ReportMalformedLine(const ReportContext& context, const char* text, int length) {
  FailureWithLine(context, "ERROR in events.shd in string:", text, length);
}

void ReportRefusedLine(const ReportContext& context, const char* why, const char* text, int length) {
  char header[256];
  // With the reason "NUL byte at column 7" the header reads "ERROR in events.shd, NUL byte at
  // column 7 in string:".
  snprintf(header, sizeof header, "ERROR in events.shd, %s in string:", why);
  FailureWithLine(context, header, text, length);
}

void ReportTemporaryUnavailable(const ReportContext& context) { Failure(context, "Can't open events.tmp !"); }

void ReportDiskFull(const ReportContext& context) { Failure(context, "ERROR! Disk full! :-("); }

void ReportTemporaryUnwritable(const ReportContext& context) { Failure(context, "Can't write events.tmp !"); }

void ReportPermissionsNotCopied(const ReportContext& context) {
  Failure(context, "Can't give events.tmp the permissions of events.shd !");
}

// Shows the line whole, so it must be zero-terminated; the other reports with a line take a
// length.
void ReportLineTooLong(const ReportContext& context, const char* line) {
  FailureWithLine(context, "ERROR in events.shd, line would be too long once written back:", line,
                  static_cast<int>(strlen(line)));
}

void ReportReplaceFailed(const ReportContext& context) { Failure(context, "Can't replace events.shd !"); }

void ReportLockUnavailable(const ReportContext& context) { Failure(context, "Can't lock events.shd !"); }

void ReportLockFileUnavailable(const ReportContext& context) { Failure(context, "Can't open events.lck !"); }

void ReportNotCommitted(const ReportContext& context, const char* file, int error) {
  char text[512];
  // With error 0 both the colon and the reason are empty, and the text ends right after the file's
  // name: "events.tmp!".
  snprintf(text, sizeof text, "Not committed after its action, so it runs again: %s%s%s!\n", file, error ? ": " : "",
           error ? strerror(error) : "");
  StampedLine(context, text);
}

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

void ReportUntrustedRecord(const ReportContext& context, const char* file, unsigned owner) {
  char who[160], text[512];
  os::UserText(owner, who, sizeof who);
  snprintf(text, sizeof text, "Not trusting the record in %s, a file of %s!\n", file, who);
  StampedLine(context, text);
}

void ReportScheduleDistrusted(const ReportContext& context, const char* why) {
  char text[1024];
  // No line feed here, since Failure supplies it.
  snprintf(text, sizeof text, "Not running events.shd as root: %s!", why);
  Failure(context, text);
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
  // The console line goes out without a stamp while Log stamps its copy, so StampedLine does not
  // fit here.
  os::PrintOut("%s", text);
  Log(context, text);
}

void ReportActionEnded(const ReportContext& context, const char* actionText, bool signalled, int value) {
  char text[512];
  // The same value reads differently by `signalled`: 9 is told as "Ended by signal 9" or as "Exit
  // code 9".
  if (signalled) snprintf(text, sizeof text, "Ended by signal %d: %s\n", value, actionText);
  else snprintf(text, sizeof text, "Exit code %d from %s\n", value, actionText);
  StampedLine(context, text);
}

void ReportPassedOver(const ReportContext& context, const char* actionText) {
  char text[256];
  snprintf(text, sizeof text, "Passing over %s until the next run!\n", actionText);
  StampedLine(context, text);
}

// Formats with snprintf, which is not async-signal-safe, so the call belongs in the normal flow
// after the signal, not in its handler.
void ReportStopped(const ReportContext& context, int signal) {
  char text[64];
  snprintf(text, sizeof text, "Stopped by signal %d!\n", signal);
  StampedLine(context, text);
}
