#include "commit/commit.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "commit/publish.h"
#include "os/clock.h"
#include "os/files.h"
#include "report/report.h"

const char kScheduleName[] = "events.shd";
const char kTemporaryName[] = "events.tmp";

namespace {

bool ReadAll(os::Handle h, std::string& out) {
  char block[kBlockSize];
  for (;;) {
    ssize_t n = os::ReadBytes(h, block, sizeof block);
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(block, static_cast<size_t>(n));
  }
}

// The chosen line's bytes as they stood on the disk, line end included.
std::string DiskBytes(const ChosenLine& chosen) {
  std::string line(chosen.text, static_cast<size_t>(chosen.length));
  if (chosen.diskLength == chosen.length + 1 && !line.empty() && line.back() == '\n') {
    line.back() = '\r';
    line.push_back('\n');
  }
  return line;
}

}  // namespace

os::Handle OpenSchedule() {
  // A reader on a network file system may briefly miss or find stale a file
  // that another machine has just replaced.
  for (int attempt = 0;; ++attempt) {
    os::Handle h = os::OpenExisting(kScheduleName);
    if (h != os::kNoHandle || (errno != ENOENT && !os::IsStale(errno)) || attempt == 10) return h;
    os::SleepMilliseconds(20);
  }
}

namespace {

// Where the first line begins: after a UTF-8 mark, which the reader passes
// over and every rewrite keeps.
int64_t FirstLineStart(const char* content, int64_t size) {
  return size >= kUtf8MarkLength && memcmp(content, kUtf8Mark, kUtf8MarkLength) == 0 ? kUtf8MarkLength : 0;
}

// The reader begins a line at `offset` of `content`: at the first line's
// start, or after an LF.
bool BeginsLine(const char* content, int64_t size, int64_t offset) {
  return offset == FirstLineStart(content, size) || (offset > 0 && content[offset - 1] == '\n');
}

}  // namespace

int64_t FindLine(const char* content, int64_t size, const char* line, int length, int64_t offset) {
  bool ended = length > 0 && line[length - 1] == '\n';
  int64_t best = -1;
  for (int64_t at = FirstLineStart(content, size); at + length <= size;) {
    if (memcmp(content + at, line, static_cast<size_t>(length)) == 0 && (ended || at + length == size)) {
      int64_t d = at > offset ? at - offset : offset - at;
      int64_t bd = best > offset ? best - offset : offset - best;
      if (best < 0 || d < bd) best = at;
      if (at > offset) break;  // later ones are only further away
    }
    const void* lf = memchr(content + at, '\n', static_cast<size_t>(size - at));
    if (!lf) break;
    at = static_cast<const char*>(lf) - content + 1;
  }
  return best;
}

int64_t LocateLine(const char* content, int64_t size, const char* line, int length, int64_t offset) {
  // Where the line's exact bytes still stand where the scan found them, and
  // still begin a line there, the change goes there, whatever else changed
  // meanwhile (it always does when nothing changed). Bytes that now stand
  // inside another line are not the line: after a line before it got
  // shorter (a start moved from the 28th to the 3rd), they can stand at the
  // old offset one byte into their own commented-out form.
  // A line without line end is the same line only where it still ends the
  // file; a last line edited longer merely begins with the old bytes.
  int64_t end = offset + length;
  bool whole = (length > 0 && line[length - 1] == '\n') || end == size;
  if (whole && offset >= 0 && end <= size && memcmp(content + offset, line, static_cast<size_t>(length)) == 0 &&
      BeginsLine(content, size, offset))
    return offset;
  return FindLine(content, size, line, length, offset);
}

namespace {

// The file a failure was met on and the system's reason, for a change that
// its action already depends on.
struct Failure {
  const char* file = "";
  int error = 0;
};

void Note(Failure* failure, const char* file, int error) {
  failure->file = file;
  failure->error = error;
}

// A full disk is told as one wherever it is met; `error` is the errno of the failed step.
void ReportPublishFailure(const ReportContext& report, PublishStep step, int error, Failure* failure) {
  Note(failure, step == PublishStep::Rename ? kScheduleName : step == PublishStep::Lock ? kLockName : kTemporaryName,
       error);
  if (step != PublishStep::Done && step != PublishStep::Lock && os::IsDiskFull(error)) {
    ReportDiskFull(report);
    return;
  }
  switch (step) {
    case PublishStep::Done: break;
    case PublishStep::Create: ReportTemporaryUnavailable(report); break;
    case PublishStep::Write: ReportDiskFull(report); break;
    case PublishStep::Permissions: ReportPermissionsNotCopied(report); break;
    case PublishStep::Sync: ReportTemporaryUnwritable(report); break;
    case PublishStep::Lock: ReportLockUnavailable(report); break;
    case PublishStep::Rename: ReportReplaceFailed(report); break;
  }
}

// The lock taken, or the failure told: a lock file that cannot be made is
// told by its own name, or as a full disk.
bool Lock(const ReportContext& report, LockToken& token, const LockTimings& timings, Failure* failure) {
  LockResult lock = TakeScheduleLock(token, report, timings);
  if (lock == LockResult::Taken) return true;
  Note(failure, kLockName, lock == LockResult::Unusable ? errno : 0);
  if (lock == LockResult::Unusable && os::IsDiskFull(errno)) ReportDiskFull(report);
  else if (lock == LockResult::Unusable) ReportLockFileUnavailable(report);
  else ReportLockUnavailable(report);
  return false;
}

// Under the lock: events.shd as it is now, read whole; kNoHandle when told
// that it cannot be opened or read.
os::Handle ReadCurrent(const ReportContext& report, std::string* current, Failure* failure) {
  os::Handle schedule = OpenSchedule();
  if (schedule == os::kNoHandle) {
    Note(failure, kScheduleName, errno);
    ReportScheduleUnavailable(report, errno);
    return os::kNoHandle;
  }
  if (!ReadAll(schedule, *current)) {
    Note(failure, kScheduleName, errno);
    ReportScheduleUnreadable(report);
    os::CloseFile(schedule);
    return os::kNoHandle;
  }
  return schedule;
}

// Under the lock, with events.shd open and read: the chosen line located in
// it, and the change made ready (`ready`) or published.
CommitResult ChangeLocked(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                          os::Handle schedule, const std::string& current, const LockToken& token,
                          ReadyChange* ready, Failure* failure) {
  std::string old = DiskBytes(chosen);
  int64_t at = LocateLine(current.data(), static_cast<int64_t>(current.size()), old.data(),
                          static_cast<int>(old.size()), chosen.offset);
  if (at < 0) {
    os::CloseFile(schedule);
    return CommitResult::LineGone;
  }
  size_t head = static_cast<size_t>(at), tail = head + old.size();
  std::initializer_list<Piece> pieces = {{current.data(), head},
                                         {newLine, static_cast<size_t>(newLength)},
                                         {current.data() + tail, current.size() - tail}};
  PublishStep failed = ready ? Prepare(kTemporaryName, schedule, pieces, &ready->schedule)
                             : Publish(kTemporaryName, kScheduleName, schedule, pieces, token);
  if (failed == PublishStep::Done) return CommitResult::Written;
  ReportPublishFailure(report, failed, errno, failure);
  return CommitResult::Failed;
}

}  // namespace

CommitResult CommitChange(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                          const LockTimings& timings) {
  LockToken token;
  Failure failure;
  if (!Lock(report, token, timings, &failure)) return CommitResult::Failed;
  std::string current;
  os::Handle schedule = ReadCurrent(report, &current, &failure);
  CommitResult result =
      schedule == os::kNoHandle
          ? CommitResult::Failed
          : ChangeLocked(report, chosen, newLine, newLength, schedule, current, token, nullptr, &failure);
  ReleaseScheduleLock(token);
  if (result == CommitResult::Written) FlushRename();
  return result;
}

CommitResult PrepareChange(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                           ReadyChange* ready, const LockTimings& timings) {
  DiscardChange(*ready);
  LockToken token;
  Failure failure;
  if (!Lock(report, token, timings, &failure)) return CommitResult::Failed;
  CommitResult result = CommitResult::Failed;
  os::Handle schedule = ReadCurrent(report, &ready->basis, &failure);
  if (schedule != os::kNoHandle)
    result = ChangeLocked(report, chosen, newLine, newLength, schedule, ready->basis, token, ready, &failure);
  ReleaseScheduleLock(token);
  if (result == CommitResult::Written && PrepareScheduleLock(ready->lock) != 0) {
    if (os::IsDiskFull(errno)) ReportDiskFull(report);
    else ReportLockFileUnavailable(report);
    result = CommitResult::Failed;
  }
  if (result != CommitResult::Written) DiscardChange(*ready);
  return result;
}

CommitResult CommitReady(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                         ReadyChange& ready, const LockTimings& timings) {
  CommitResult result = CommitResult::Failed;
  Failure failure;
  if (Lock(report, ready.lock, timings, &failure)) {
    std::string current;
    os::Handle schedule = ReadCurrent(report, &current, &failure);
    if (schedule != os::kNoHandle && current == ready.basis) {
      // Nobody changed it meanwhile: the ready schedule is the change.
      os::CloseFile(schedule);
      PublishStep failed = PublishPrepared(ready.schedule, kTemporaryName, kScheduleName, ready.lock);
      if (failed == PublishStep::Done) result = CommitResult::Written;
      else ReportPublishFailure(report, failed, errno, &failure);
    } else if (schedule != os::kNoHandle) {
      os::DiscardPrepared(ready.schedule);
      result = ChangeLocked(report, chosen, newLine, newLength, schedule, current, ready.lock, nullptr, &failure);
    }
    ReleaseScheduleLock(ready.lock);
    if (result == CommitResult::Written) FlushRename();
  }
  DiscardChange(ready);
  // Its action has run: it runs again next time, and the log says why.
  if (result == CommitResult::Failed) ReportNotCommitted(report, failure.file, failure.error);
  return result;
}

void DiscardChange(ReadyChange& ready) {
  os::DiscardPrepared(ready.schedule);
  os::DiscardPrepared(ready.lock.prepared);
  ready.basis.clear();
}

void RemoveLeftoverTemporary() {
  if (!os::Exists(kTemporaryName)) return;
  LockToken token;
  if (!TryScheduleLock(token)) return;
  os::RemoveFile(kTemporaryName);
  ReleaseScheduleLock(token);
}
