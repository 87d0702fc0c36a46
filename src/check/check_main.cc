// sched-check: reads a schedule as the scheduler does and tells what it
// finds, line by line, or the coming runs, or a dry run of one scheduler run.
#include <errno.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "check/check_report.h"
#include "check/options.h"
#include "os/clock.h"
#include "os/console.h"
#include "os/environment.h"
#include "os/files.h"
#include "os/path.h"

#ifndef SCHED_VERSION
#define SCHED_VERSION "unknown"
#endif

namespace {

// Exit codes: 1 means the check ran and found at least one malformed line, 2 that it could not run
// at all.
constexpr int kAllEntries = 0, kMalformed = 1, kUsageError = 2;

void Say(const std::string& text) { os::WriteOut(text.data(), text.size()); }

// Returns the exit code, so that a caller can report and leave in one statement.
int Complain(const std::string& text) {
  std::string line = "sched-check: " + text + "\n";
  os::WriteErr(line.data(), line.size());
  return kUsageError;
}

Moment Now() {
  os::DateTime t = os::CurrentDateTime();
  return Moment{CalendarDate{static_cast<uint8_t>(t.day), static_cast<uint8_t>(t.month), static_cast<uint16_t>(t.year),
                             static_cast<uint8_t>(t.weekday)},
                ClockTime{static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute), 0, 0}};
}

// events.shd beside the executable, as the scheduler finds it.
bool DefaultFile(const char* argv0, std::string* file) {
  char path[PATH_MAX];
  if (os::OwnPath(argv0, path, sizeof path) != 0) return false;
  // The file name is appended directly to this part, so the part has to include its trailing
  // separator.
  size_t part = os::DirectoryPartLength(path);
  if (part == 0) return false;
  *file = std::string(path, part) + "events.shd";
  return true;
}

int Check(int argc, char** argv) {
  CheckOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) return Complain(error);
  if (options.help) {
    Say(kUsage);
    return kAllEntries;
  }
  if (options.version) {
    Say("sched-check " SCHED_VERSION "\n");
    return kAllEntries;
  }
  std::string file = options.file;
  if (file.empty() && !DefaultFile(argc > 0 ? argv[0] : nullptr, &file))
    return Complain("can't find own directory, so there is no default events.shd: name the file");

  Schedule schedule;
  schedule.name = options.file.empty() ? file : options.file;
  // Read before the directory changes below: a relative file name would no longer resolve
  // afterwards.
  if (LoadSchedule(file.c_str(), &schedule) != 0) return Complain("can't read " + file + ": " + strerror(errno));
  // Semaphore and condition names resolve where the scheduler works: in
  // the schedule's directory.
  std::string dir = os::DirectoryName(file.c_str());
  if (os::SetDirectory(dir.c_str()) != 0) return Complain("can't enter " + dir + ": " + strerror(errno));

  // Holds a pointer to the local schedule, so it must not outlive this function.
  CheckResult result;
  result.schedule = &schedule;
  // Taken once, so that warnings, coming runs and the dry run all judge the schedule at the same
  // minute.
  result.now = options.atGiven ? options.at : Now();
  result.listLines = !options.dryRun && options.next == 0;
  result.problemsOnly = options.problems;
  for (const CheckedLine& line : schedule.lines) {
    // Every line gets an entry, empty unless it is malformed, so that reasons and lines share one
    // index.
    result.reasons.push_back(line.kind == LineKind::Malformed ? MalformedReason(line) : Reason{});
    if (line.kind == LineKind::Malformed) ++result.malformed;
  }
  if (result.listLines) result.warnings = CollectWarnings(schedule, result.now);
  if (options.next > 0) {
    result.nextCount = options.next;
    result.next = NextRuns(schedule, result.now, options.next);
  }
  if (options.dryRun) {
    result.dryRun = true;
    result.dry = DryRun(schedule, result.now);
  }
  Say(options.json ? JsonReport(result) : TextReport(result));
  // Malformed lines decide the code whichever report was asked for; warnings do not change it.
  return result.malformed > 0 ? kMalformed : kAllEntries;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before Check, since it is given the addresses of both arguments and may replace
  // them.
  os::Utf8Arguments(&argc, &argv);
  int code = Check(argc, argv);
  // Check returns here on every path, so its output is flushed after errors, help and version too.
  os::FlushOut();
  return code;
}
