// Semaphore files: while one exists its entry's action is taken to be
// running. Each carries a record (holder/holder.h) of the process whose end
// releases it: the action's own process, made held before the semaphore is
// taken (os::HoldProgram), so a scheduler that meets the file can tell a
// holder that still runs from one that is gone, even when the scheduler
// that took it was killed or the machine went down.
#pragma once

#include <cstddef>

#include "holder/holder.h"
#include "os/process.h"
#include "report/report.h"
#include "schedule/entry.h"

// The generated temporary name "(zt%04X).%c%u" placed in the semaphore's
// directory (its directory part, os/path.h). `task` is the first
// character of TASK, '0' when it is unset or empty.
void FormatTemporaryName(const char* semaphore, unsigned processId, char task, int attempt, char* out,
                         size_t size);

// The TASK character for temporary names.
char TaskCharacter();

// A semaphore this run has taken, and the process its record names.
struct TakenSemaphore {
  char name[kFileNameSize] = "";  // empty: none taken
  char record[kRecordSize] = "";  // what was written into it
  int length = 0;
  // The held process that is to run the action. None for a '?' entry's
  // semaphore, which is left for the caller, or for an action that cannot
  // be started at all: the record names this process then.
  os::HeldProgram program;
};

// Taking `semaphore`, the entry's semaphore as expanded, for its action is
// three steps; each that fails reports "Can't create semaphore" and leaves
// nothing held.
//
// Breaking a stale semaphore waits for the breakers' turn on its directory
// (holder.h), which anyone who can read the directory may keep. A run that
// passes the same `turnMissed` to each break waits so once: after a break
// that failed, later ones try for the turn once and do not wait, or a kept
// turn would cost each try at each semaphore its own wait. nullptr: every
// break waits its whole time.

// 1. Whether the name is free: no file by it, or one that is a semaphore
//    whose holder is gone from this machine, which is broken (removed, with
//    a report).
bool SemaphoreFree(const char* semaphore, bool* turnMissed, const ReportContext& report);
// 2. Makes the process that is to run the entry's action, held (made, not
//    started: os::HoldProgram), and in *taken the record naming it, or
//    naming this process where nothing is to be started.
bool HoldAction(const ScheduleEntry& entry, const char* semaphore, const ReportContext& report,
                TakenSemaphore* taken);
// 3. Creates the semaphore with that record: an exclusively created
//    temporary file that receives it and is flushed to the disk, then
//    renamed to the semaphore's name by a rename that never replaces. On
//    failure the held process is ended.
bool CreateSemaphore(const char* semaphore, const ReportContext& report, TakenSemaphore* taken);

// The three steps in turn, each break waiting its whole time.
bool TakeSemaphore(const ScheduleEntry& entry, const char* semaphore, const ReportContext& report,
                   TakenSemaphore* taken);

// Gives the semaphore up: its file is removed if it still holds our record,
// then its held process ends if it never started, and is collected. Nothing
// is done for a semaphore a watcher has taken over, or for none.
void ReleaseSemaphore(TakenSemaphore& taken);

// A file `name` (no wildcards) that is a semaphore whose holder is gone
// from this machine is removed, with a report: true when it was. A '?'
// entry's semaphore, one without a record and one of another machine are
// never broken.
bool BreakStaleSemaphore(const char* name, bool* turnMissed, const ReportContext& report);
