// What the scan tells of a line it cannot use: a malformed line, one it
// refuses for its bytes or its length, an entry whose names cannot be used
// once expanded.
#pragma once

#include "decision/decision.h"
#include "report/report.h"
#include "schedule/line_reader.h"

// Reports `line`, which the scan read as `reading` (Malformed or Unusable).
// `first`: it is the file's first line, whose bytes also tell a UTF-16 file.
void ReportUnreadLine(const ReportContext& report, const ScheduleLine& line, const ScanReading& reading, bool first);
