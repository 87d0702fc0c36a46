// Semaphore files: while one exists its entry's action is taken to be
// running.
#pragma once

#include <cstddef>

#include "report/report.h"
#include "schedule/entry.h"

// The generated temporary name "(zt%04X).%c%u" placed in the semaphore's
// directory (its directory part, os/path.h). `task` is the first
// character of TASK, '0' when it is unset or empty.
void FormatTemporaryName(const char* semaphore, unsigned processId, char task, int attempt, char* out,
                         size_t size);

// The TASK character for temporary names.
char TaskCharacter();

// Takes the (expanded, not empty) semaphore: an exclusively created
// temporary file renamed to the semaphore's name by a rename that never
// replaces. When it cannot be taken, reports it and returns false.
bool TakeSemaphore(const char* semaphore, const ReportContext& report);

// Deletes the entry's semaphore file, if it has one.
void ReleaseSemaphore(const ScheduleEntry& entry);
