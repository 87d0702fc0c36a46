#include "commit/commit.h"

#include <errno.h>
#include <string.h>

#include <string>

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

bool WriteBlocks(os::Handle h, const char* p, size_t n) {
  while (n > 0) {
    size_t part = n < kBlockSize ? n : kBlockSize;
    if (os::WriteBytes(h, p, part) != static_cast<ssize_t>(part)) return false;
    p += part;
    n -= part;
  }
  return true;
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
    if (h != os::kNoHandle || (errno != ENOENT && errno != ESTALE) || attempt == 10) return h;
    os::SleepMilliseconds(20);
  }
}

int64_t FindLine(const char* content, int64_t size, const char* line, int length, int64_t offset) {
  bool ended = length > 0 && line[length - 1] == '\n';
  int64_t best = -1;
  for (int64_t at = 0; at + length <= size;) {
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

CommitResult CommitChange(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                          bool replace, const LockTimings& timings) {
  LockToken token;
  LockResult lock = TakeScheduleLock(token, report, timings);
  if (lock == LockResult::Unusable) {
    ReportTemporaryUnavailable();
    return CommitResult::Failed;
  }
  if (lock != LockResult::Taken) {
    ReportLockUnavailable();
    return CommitResult::Failed;
  }
  os::Handle temporary = os::kNoHandle;
  auto fail = [&](void (*tell)(), os::Handle schedule, bool removeTemporary) {
    tell();
    if (schedule != os::kNoHandle) os::CloseFile(schedule);
    if (temporary != os::kNoHandle) os::CloseFile(temporary);
    temporary = os::kNoHandle;
    if (removeTemporary) os::RemoveFile(kTemporaryName);
    ReleaseScheduleLock(token);
    return CommitResult::Failed;
  };

  os::Handle schedule = OpenSchedule();
  if (schedule == os::kNoHandle) return fail(ReportScheduleUnavailable, os::kNoHandle, false);
  std::string current;
  if (!ReadAll(schedule, current)) return fail(ReportScheduleUnreadable, schedule, false);

  // Where the line's exact bytes still stand where the scan found them, the
  // change goes there, whatever else changed meanwhile (it always does when
  // nothing changed; this also finds a line the reader cut at 255 bytes);
  // otherwise the nearest line start they stand at now.
  std::string old = DiskBytes(chosen);
  int64_t size = static_cast<int64_t>(current.size());
  int64_t end = chosen.offset + static_cast<int64_t>(old.size());
  // A line without line end is the same line only where it still ends the
  // file, or where the reader cut it at its full length; a last line edited
  // longer merely begins with the old bytes.
  bool whole = (!old.empty() && old.back() == '\n') || end == size || old.size() == kLineSize - 1;
  int64_t at = -1;
  if (whole && end <= size && current.compare(static_cast<size_t>(chosen.offset), old.size(), old) == 0) {
    at = chosen.offset;
  } else {
    at = FindLine(current.data(), size, old.data(), static_cast<int>(old.size()), chosen.offset);
  }
  if (at < 0) {
    os::CloseFile(schedule);
    ReleaseScheduleLock(token);
    return CommitResult::LineGone;
  }

  // Only the lock holder makes events.tmp; one left here is nobody's.
  if (os::Exists(kTemporaryName)) os::RemoveFile(kTemporaryName);
  // Private until it has the schedule's own permission bits.
  temporary = os::CreateExclusive(kTemporaryName, 0600);
  if (temporary == os::kNoHandle) return fail(ReportTemporaryUnavailable, schedule, false);
  os::CopyPermissions(schedule, temporary);
  os::CloseFile(schedule);
  schedule = os::kNoHandle;

  size_t head = static_cast<size_t>(at), tail = head + old.size();
  if (!WriteBlocks(temporary, current.data(), head) ||
      !WriteBlocks(temporary, newLine, static_cast<size_t>(newLength)) ||
      !WriteBlocks(temporary, current.data() + tail, current.size() - tail))
    return fail(ReportDiskFull, os::kNoHandle, true);
  // On the disk before it can replace the schedule: a crash after the
  // rename must not leave an empty or partial events.shd. A copy written
  // only to learn that the disk takes it (before a waited action) is never
  // renamed, so it needs no flush; its close still reports a late failure.
  if (replace && os::SyncFile(temporary) != 0) return fail(ReportTemporaryUnwritable, os::kNoHandle, true);
  int closed = os::CloseFile(temporary);
  temporary = os::kNoHandle;
  if (closed != 0) return fail(ReportTemporaryUnwritable, os::kNoHandle, true);

  if (replace) {
    if (!StillHeld(token)) return fail(ReportLockUnavailable, os::kNoHandle, false);
    if (os::ReplaceFile(kTemporaryName, kScheduleName) != 0) return fail(ReportReplaceFailed, os::kNoHandle, true);
    // The rename is done and seen; a directory that cannot be flushed
    // leaves nothing to undo.
    os::SyncDirectory(".");
  }
  ReleaseScheduleLock(token);
  return CommitResult::Written;
}

void RemoveLeftoverTemporary() {
  if (!os::Exists(kTemporaryName)) return;
  LockToken token;
  if (!TryScheduleLock(token)) return;
  os::RemoveFile(kTemporaryName);
  ReleaseScheduleLock(token);
}
