#include "action/semaphore.h"

#include <stdio.h>
#include <string.h>

#include "action/dispatch.h"
#include "os/clock.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/path.h"
#include "report/report.h"

namespace {
constexpr int kAttempts = 99;
constexpr size_t kTemporaryNameSize = 128;

// The file, read as it is, is a semaphore whose holder is gone: broken.
bool BreakIfStale(const char* name, const char* record, int length, bool* turnMissed, const ReportContext& report) {
  Holder holder = ParseRecord(record, length);
  if (holder.kind != RecordKind::Semaphore || Judge(holder) != HolderState::Gone) return false;
  ReportSemaphoreBroken(report, name, holder.host, holder.pid);
  bool waits = !turnMissed || !*turnMissed;
  bool broken = BreakStale(name, record, os::MonotonicMilliseconds() + (waits ? kTurnMilliseconds : 0));
  if (!broken && turnMissed) *turnMissed = true;
  return broken;
}

// Unless it reads as another's (removed by hand and taken afresh meanwhile),
// the file is still the one this run took.
bool StillOurs(const TakenSemaphore& taken) {
  char record[kRecordSize];
  int n = ReadRecordFile(taken.name, record, sizeof record).length;
  return n < 0 || (n == taken.length && memcmp(record, taken.record, static_cast<size_t>(n)) == 0);
}

// Makes the process that is to run the entry's action, held, and the record
// naming it; or names this process where nothing is to be started. False
// when the process cannot be made.
bool Hold(const ScheduleEntry& entry, const char* semaphore, TakenSemaphore* taken) {
  Launch launch;
  unsigned holder = os::ProcessId();
  if (entry.mode != ModeExitCode && PrepareLaunch(entry, &launch)) {
    if (os::HoldProgram(launch.program, launch.argv, launch.search, launch.watched, semaphore,
                        &taken->program) != 0)
      return false;
    holder = static_cast<unsigned>(taken->program.pid);
  }
  RecordKind kind = entry.mode == ModeExitCode ? RecordKind::Caller : RecordKind::Semaphore;
  taken->length = FormatRecord(kind, holder, taken->record, sizeof taken->record);
  return true;
}

}  // namespace

void FormatTemporaryName(const char* semaphore, unsigned processId, char task, int attempt, char* out,
                         size_t size) {
  int dirLen = static_cast<int>(os::DirectoryPartLength(semaphore));
  snprintf(out, size, "%.*s(zt%04X).%c%u", dirLen, semaphore, processId, task, static_cast<unsigned>(attempt));
}

char TaskCharacter() {
  const char* task = os::EnvValue("TASK");
  return task && *task ? task[0] : '0';
}

bool SemaphoreFree(const char* semaphore, bool* turnMissed, const ReportContext& report) {
  // A semaphore that is there is judged before anything is made for it.
  char existing[kRecordSize];
  RecordFile found = ReadRecordFile(semaphore, existing, sizeof existing);
  if (found.untrusted) ReportUntrustedRecord(report, semaphore, found.owner);
  int n = found.length;
  if (n >= 0 && !BreakIfStale(semaphore, existing, n, turnMissed, report)) {
    ReportSemaphoreNotTaken(report, semaphore);
    return false;
  }
  return true;
}

bool HoldAction(const ScheduleEntry& entry, const char* semaphore, const ReportContext& report,
                TakenSemaphore* taken) {
  *taken = TakenSemaphore();
  // Made before the temporary, so the process holds none of its files.
  if (Hold(entry, semaphore, taken)) return true;
  ReportSemaphoreNotTaken(report, semaphore);
  return false;
}

bool CreateSemaphore(const char* semaphore, const ReportContext& report, TakenSemaphore* taken) {
  unsigned pid = os::ProcessId();
  char task = TaskCharacter();
  char temporary[kTemporaryNameSize];
  bool created = false;
  for (int attempt = 0; attempt < kAttempts && !created; ++attempt) {
    FormatTemporaryName(semaphore, pid, task, attempt, temporary, sizeof temporary);
    // Whole and on the disk before it has even the temporary's name: a
    // semaphore seen, also after a power loss, always tells its holder, and
    // a run killed here leaves no temporary behind where the file system
    // can make a file unnamed.
    created = !os::Exists(temporary) &&
              os::CreateWhole(temporary, taken->record, static_cast<size_t>(taken->length), 0644, true) == 0;
  }
  if (created) {
    if (os::RenameNoReplace(temporary, semaphore) != 0) {
      os::RemoveFile(temporary);
    } else if (!HeldByAnother(semaphore, taken->record, taken->length)) {  // else taken by two at once
      snprintf(taken->name, sizeof taken->name, "%s", semaphore);
      return true;
    }
  }
  os::EndHeld(taken->program);
  *taken = TakenSemaphore();
  ReportSemaphoreNotTaken(report, semaphore);
  return false;
}

bool TakeSemaphore(const ScheduleEntry& entry, const char* semaphore, const ReportContext& report,
                   TakenSemaphore* taken) {
  *taken = TakenSemaphore();
  return SemaphoreFree(semaphore, nullptr, report) && HoldAction(entry, semaphore, report, taken) &&
         CreateSemaphore(semaphore, report, taken);
}

void ReleaseSemaphore(TakenSemaphore& taken) {
  if (taken.program.watched && taken.program.started) {
    taken = TakenSemaphore();  // its watcher removes it when the program ends
    return;
  }
  // Removed while the process it names still holds its id, so nobody judges it gone meanwhile.
  if (taken.name[0] != '\0' && StillOurs(taken)) os::RemoveFile(taken.name);
  os::EndHeld(taken.program);
  taken = TakenSemaphore();
}

bool BreakStaleSemaphore(const char* name, bool* turnMissed, const ReportContext& report) {
  if (strpbrk(name, "*?")) return false;
  char record[kRecordSize];
  RecordFile found = ReadRecordFile(name, record, sizeof record);
  if (found.untrusted) ReportUntrustedRecord(report, name, found.owner);
  return found.length >= 0 && BreakIfStale(name, record, found.length, turnMissed, report);
}
