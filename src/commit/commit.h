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
// The new schedule is then published in one step (commit/publish.h).
//
// A waited action's change is made ready before the action (PrepareChange)
// and committed after it (CommitReady): the new schedule is written and
// flushed, and where the file system can make a file with no name yet, the
// lock file that is to commit it made too, before the action starts. So a
// full disk stops the action from starting, and once it has run its commit
// needs no new space on the disk unless events.shd changed meanwhile (or,
// elsewhere, beyond the lock file's one record).
#pragma once

#include <string>

#include "commit/schedule_lock.h"
#include "report/report.h"
#include "schedule/line_reader.h"

extern const char kScheduleName[];   // "events.shd"
extern const char kTemporaryName[];  // "events.tmp"

enum class CommitResult {
  Written,   // events.shd holds the change (PrepareChange: it is ready)
  LineGone,  // the chosen line is no longer in events.shd: nothing written
  Failed,    // reported; events.shd is as it was, events.tmp removed
};

// Puts `newLine` (newLength bytes, its line end included) in the place of
// `chosen`, the line the cycle's scan chose.
CommitResult CommitChange(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                          const LockTimings& timings = {});

// A change made ready: the new schedule, the events.shd it was made from,
// and the lock file to commit it under, none of them named yet. Not to be
// copied.
struct ReadyChange {
  std::string basis;
  os::PreparedFile schedule;
  LockToken lock;
};

// As CommitChange, but the new schedule is only made ready in *ready, and
// the lock file for CommitReady with it; Failed also where they cannot be
// made (a full disk). Nothing is kept unless the result is Written.
CommitResult PrepareChange(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                           ReadyChange* ready, const LockTimings& timings = {});

// Commits a change made ready by PrepareChange with the same arguments: the
// lock is taken by naming its ready file; where events.shd is still its
// basis, the ready schedule takes its place, else the change is made afresh
// as CommitChange makes it. `ready` holds nothing afterwards.
CommitResult CommitReady(const ReportContext& report, const ChosenLine& chosen, const char* newLine, int newLength,
                         ReadyChange& ready, const LockTimings& timings = {});

// Discards what PrepareChange made ready, if anything.
void DiscardChange(ReadyChange& ready);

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
