#include "schedule/rewrite.h"

#include "report/report.h"
#include "schedule/entry_writer.h"

namespace {

enum class Copy { Done, ReadFailed, WriteFailed };

// Copies `count` bytes (all the rest when count < 0) from the schedule to
// events.tmp through the reader's block buffer. A short read is read again,
// never taken as the end, so the copy is never silently shorter.
Copy CopyBytes(CycleState& s, int64_t count) {
  char* block = s.reader.block;
  while (count != 0) {
    size_t want = count < 0 || count > kBlockSize ? kBlockSize : static_cast<size_t>(count);
    ssize_t got = os::ReadBytes(s.schedule, block, want);
    if (got < 0 || (got == 0 && count > 0)) return Copy::ReadFailed;
    if (got == 0) break;
    if (os::WriteBytes(s.temporary, block, static_cast<size_t>(got)) != got) return Copy::WriteFailed;
    if (count > 0) count -= got;
  }
  return Copy::Done;
}

int Abandon(CycleState& s, void (*report)()) {
  report();
  os::CloseFile(s.schedule);
  s.schedule = os::kNoHandle;
  if (s.temporary != os::kNoHandle) {
    os::CloseFile(s.temporary);
    s.temporary = os::kNoHandle;
    os::RemoveFile(kTemporaryName);
  }
  return kFailureExit;
}

}  // namespace

int RewriteSchedule(CycleState& s) {
  char line[kLineSize];
  int length = FormatEntry(s.chosen, line);
  if (length < 0) {
    ReportLineTooLong(s.chosenLine);
    os::CloseFile(s.schedule);
    s.schedule = os::kNoHandle;
    return kFailureExit;
  }
  if (os::Exists(kTemporaryName)) os::RemoveFile(kTemporaryName);
  // Private until it has the schedule's own permission bits.
  s.temporary = os::CreateExclusive(kTemporaryName, 0600);
  if (s.temporary == os::kNoHandle) return Abandon(s, ReportTemporaryUnavailable);
  os::CopyPermissions(s.schedule, s.temporary);

  if (os::Seek(s.schedule, 0, os::SeekFrom::Start) != 0) return Abandon(s, ReportScheduleUnreadable);
  Copy head = CopyBytes(s, s.chosenOffset);
  if (head == Copy::ReadFailed) return Abandon(s, ReportScheduleUnreadable);
  if (head == Copy::WriteFailed) return Abandon(s, ReportDiskFull);
  if (os::WriteBytes(s.temporary, line, static_cast<size_t>(length)) != length) return Abandon(s, ReportDiskFull);
  if (os::Seek(s.schedule, s.chosenOffset + s.chosenLength, os::SeekFrom::Start) < 0)
    return Abandon(s, ReportScheduleUnreadable);
  Copy tail = CopyBytes(s, -1);
  if (tail == Copy::ReadFailed) return Abandon(s, ReportScheduleUnreadable);
  if (tail == Copy::WriteFailed) return Abandon(s, ReportDiskFull);

  // On the disk before it can replace the schedule: a crash after the
  // rename must not leave an empty or partial events.shd.
  if (os::SyncFile(s.temporary) != 0) return Abandon(s, ReportTemporaryUnwritable);
  int closed = os::CloseFile(s.temporary);
  s.temporary = os::kNoHandle;
  if (closed != 0) {
    os::RemoveFile(kTemporaryName);
    return Abandon(s, ReportTemporaryUnwritable);
  }
  return 0;
}

int ReplaceSchedule() {
  if (os::ReplaceFile(kTemporaryName, kScheduleName) != 0) {
    ReportReplaceFailed();
    return kFailureExit;
  }
  // The rename is done and seen; a directory that cannot be flushed leaves
  // nothing to undo.
  os::SyncDirectory(".");
  return 0;
}
