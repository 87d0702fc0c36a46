// Commits one cycle's change (the chosen entry's line replaced) to the
// schedule, under the commit lock, without losing what other schedulers or
// a hand edit changed since the cycle's scan.
//
// Under the lock the current events.shd is read. If the chosen line's exact
// original bytes still stand where the scan found them, they are replaced
// there; otherwise the line is looked up by those bytes at a line start,
// nearest its old offset, and replaced there. If it is no longer there,
// someone changed that entry meanwhile and their change wins: nothing is
// written.
// The new schedule is then published in one step (commit/publish.h): with
// `replace` it takes the place of events.shd; without, it is only written
// as events.tmp, to learn that the disk takes it.
#pragma once

#include "commit/schedule_lock.h"
#include "report/report.h"
#include "schedule/line_reader.h"

extern const char kScheduleName[];   // "events.shd"
extern const char kTemporaryName[];  // "events.tmp"

enum class CommitResult {
  Written,   // events.tmp holds the change (and replaced events.shd, if asked)
  LineGone,  // the chosen line is no longer in events.shd: nothing written
  Failed,    // reported; events.shd is as it was, events.tmp removed
};

// Puts `newLine` (newLength bytes, its line end included) in the place of
// `chosen`, the line the cycle's scan chose.
CommitResult CommitChange(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                          bool replace, const LockTimings& timings = {});

// Opens events.shd for reading and writing, looking again for a moment when
// it is missing or stale (as right after another machine replaced it on a
// network file system): the handle, or kNoHandle with errno set.
os::Handle OpenSchedule();

// Deletes a left-over events.tmp, if the lock can be had at once (a holder
// is building its own events.tmp under that name).
void RemoveLeftoverTemporary();

// Where the chosen line stands in `content`, the schedule as it is now,
// given its bytes as they stood on the disk (`length` of them, line end
// included) at `offset`: there, when they still stand there whole and a
// line still begins there (as the reader cuts lines); else where FindLine
// finds them; -1 when they stand nowhere, as after another change to that
// entry.
int64_t LocateLine(const char* content, int64_t size, const char* line, int length, int64_t offset);

// Where the line's exact bytes stand at a line start in `content`, nearest
// `offset` (the earlier of two as near), or -1. A line without line end
// must end the file.
int64_t FindLine(const char* content, int64_t size, const char* line, int length, int64_t offset);
