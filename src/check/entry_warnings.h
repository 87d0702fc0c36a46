// Warnings about what one entry line says against what the scheduler reads
// from it: words dropped or misplaced, names meant as none, exit codes the
// caller misreads, commands cut at ';' or split at blanks.
#pragma once

#include <vector>

#include "check/schedule_lines.h"
#include "check/warnings.h"

// Appends the warnings of the entry at `index` in column order.
void EntryWarnings(const CheckedLine& line, size_t index, std::vector<Warning>* out);
