#include "action/semaphore.h"

#include <stdio.h>
#include <string.h>

#include "os/environment.h"
#include "os/path.h"
#include "report/report.h"

namespace {
constexpr int kAttempts = 99;
constexpr size_t kTemporaryNameSize = 128;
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

bool TakeSemaphore(const char* semaphore, const ReportContext& report) {
  unsigned pid = os::ProcessId();
  char task = TaskCharacter();
  char temporary[kTemporaryNameSize];
  bool created = false;
  for (int attempt = 0; attempt < kAttempts && !created; ++attempt) {
    FormatTemporaryName(semaphore, pid, task, attempt, temporary, sizeof temporary);
    if (os::Exists(temporary)) continue;
    os::Handle h = os::CreateExclusive(temporary);
    if (h == os::kNoHandle) continue;
    os::CloseFile(h);
    created = true;
  }
  if (created) {
    if (os::RenameNoReplace(temporary, semaphore) == 0) return true;
    os::RemoveFile(temporary);
  }
  ReportSemaphoreNotTaken(report, semaphore);
  return false;
}

void ReleaseSemaphore(const ScheduleEntry& entry) {
  if (entry.semaphore[0] != '\0') os::RemoveFile(entry.semaphore);
}
