// Micro-benchmarks of the scan's parts and of the calendar, for profiling:
// the line reader and the entry parser per line, the whole scan loop, and
// the calendar operations rescheduling is made of.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "conditions/conditions.h"
#include "decision/decision.h"
#include "os/files.h"
#include "os/listing.h"
#include "schedule/entry_parser.h"
#include "schedule/line_reader.h"
#include "schedule_gen.h"

namespace {

constexpr int kEntries = 100000;

// The large scan's schedule in a file in memory, so a disk does not time in.
struct ScheduleFile {
  int fd = -1;
  int lines = 0;
  std::vector<std::string> entries;  // the lines the parser sees

  ScheduleFile() {
    std::string text = bench::FutureSchedule(kEntries, false);
    fd = memfd_create("events.shd", 0);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
    static LineReader reader;
    ScheduleLine line;
    lseek(fd, 0, SEEK_SET);
    reader.Reset(static_cast<os::Handle>(fd));  // a POSIX handle holds its descriptor
    while (reader.Read(&line) > 0) {
      ++lines;
      if (!IsCommentLine(line.text)) entries.emplace_back(line.text, static_cast<size_t>(line.length));
    }
  }
};

const ScheduleFile& File() {
  static ScheduleFile file;
  return file;
}

benchmark::Counter PerLine(int lines) {
  return benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadLine(benchmark::State& state) {
  const ScheduleFile& f = File();
  static LineReader reader;
  ScheduleLine line;
  for (auto _ : state) {
    lseek(f.fd, 0, SEEK_SET);
    reader.Reset(static_cast<os::Handle>(f.fd));
    int n = 0;
    while (reader.Read(&line) > 0) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.counters["per_line"] = PerLine(f.lines);
}
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond);

void BM_ParseEntry(benchmark::State& state) {
  const ScheduleFile& f = File();
  std::vector<std::string> lines = f.entries;
  ScheduleEntry entry;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      int r = ParseEntry(line.c_str(), static_cast<int>(line.size()), &entry);
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(entry);
  }
  state.counters["per_line"] = PerLine(static_cast<int>(lines.size()));
}
BENCHMARK(BM_ParseEntry)->Unit(benchmark::kMillisecond);

// What one scan does for a schedule without conditions, short of the system
// calls of opening the file: every line read, parsed, its names resolved.
void BM_ScanLoop(benchmark::State& state) {
  const ScheduleFile& f = File();
  static LineReader reader;
  ScheduleLine line;
  const Moment now{{22, 12, 2026, 0}, {12, 0, 0, 0}};
  ScanReading reading;
  for (auto _ : state) {
    lseek(f.fd, 0, SEEK_SET);
    reader.Reset(static_cast<os::Handle>(f.fd));
    int64_t best = -1;
    while (reader.Read(&line) > 0) {
      if (ReadScanLine(line, now, &reading) != LineVerdict::Entry) continue;
      if (reading.overdue > best) best = reading.overdue;
    }
    benchmark::DoNotOptimize(best);
  }
  state.counters["per_line"] = PerLine(f.lines);
}
BENCHMARK(BM_ScanLoop)->Unit(benchmark::kMillisecond);

void BM_OverdueMinutes(benchmark::State& state) {
  CalendarDate today{22, 12, 2026, 0}, start{31, 1, 2025, 0};
  ClockTime now{12, 0, 0, 0}, at{10, 30, 0, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(start);
    benchmark::DoNotOptimize(OverdueMinutes(today, now, start, at));
  }
}
BENCHMARK(BM_OverdueMinutes);

void BM_Advance(benchmark::State& state) {
  CalendarDate date{31, 12, 2025, 0};
  ClockTime time{23, 59, 0, 0};
  for (auto _ : state) {
    Advance(date, time, state.range(0), static_cast<int>(state.range(1)));
    benchmark::DoNotOptimize(date);
    if (date.year > 60000) date.year = 2025;
  }
}
BENCHMARK(BM_Advance)->Args({1, 0})->Args({1440, 0})->Args({0, 1})->ArgNames({"minutes", "months"});

struct Overdue {
  const char* name;
  CalendarDate date;
  ClockTime time;
  int32_t minutes;
  uint8_t months;
};

// The years-overdue entries of the benchmark table, and a daily one for the
// stepping reference to show what one computed step saves.
const Overdue kOverdue[] = {
    {"every minute since 1980", {1, 1, 1980, 0}, {0, 0, 0, 0}, 1, 0},
    {"daily since 1980", {1, 1, 1980, 0}, {0, 0, 0, 0}, 1440, 0},
    {"monthly since year 96", {16, 5, 96, 0}, {10, 0, 0, 0}, 0, 1},
};

template <void (*F)(CalendarDate&, ClockTime&, int32_t, uint8_t, const CalendarDate&, const ClockTime&)>
void BM_RescheduleOverdue(benchmark::State& state) {
  const Overdue& o = kOverdue[state.range(0)];
  state.SetLabel(o.name);
  CalendarDate today{22, 12, 2026, 0};
  ClockTime now{12, 0, 0, 0};
  for (auto _ : state) {
    CalendarDate d = o.date;
    ClockTime t = o.time;
    F(d, t, o.minutes, o.months, today, now);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK_TEMPLATE(BM_RescheduleOverdue, Reschedule)->DenseRange(0, 2);
BENCHMARK_TEMPLATE(BM_RescheduleOverdue, RescheduleByStepping)->DenseRange(1, 2)->Unit(benchmark::kMicrosecond);

// A directory of `names` files under a fresh temporary directory, removed
// with it.
struct FlagDirectory {
  std::string root, flags;
  explicit FlagDirectory(int names) {
    char dir[] = "/tmp/sched-bench-XXXXXX";
    if (!mkdtemp(dir)) abort();
    root = dir;
    flags = root + "/flags";
    mkdir(flags.c_str(), 0755);
    for (int i = 0; i < names; ++i) close(open((flags + "/" + bench::FlagName(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  ~FlagDirectory() {
    std::string cleanup = "rm -rf " + root;
    if (system(cleanup.c_str()) != 0) abort();
  }
};

// A condition: one lstat for a name, a directory listing for a pattern, or
// the listing a scan made already.
void BM_AnyMatch(benchmark::State& state) {
  FlagDirectory dir(0);
  for (int i = 0; i < 8; ++i) close(open((dir.flags + "/other." + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  std::string condition = dir.flags + (state.range(0) ? "/hold*.00010" : "/hold.00010");
  const char* const labels[] = {"name", "pattern", "pattern, directory listed before in the scan"};
  state.SetLabel(labels[state.range(0)]);
  DirectoryListings listings;
  for (auto _ : state) {
    if (state.range(0) == 2) benchmark::DoNotOptimize(AnyMatch(condition.c_str(), listings));
    else benchmark::DoNotOptimize(os::AnyMatch(condition.c_str()));
  }
}
BENCHMARK(BM_AnyMatch)->Arg(0)->Arg(1)->Arg(2);

// Each iteration tests the conditions as one scan does, starting afresh.
void TestAsOneScan(benchmark::State& state, const std::vector<std::string>& conditions) {
  for (auto _ : state) {
    DirectoryListings listings;
    int held = 0;
    for (const std::string& c : conditions) held += AnyMatch(c.c_str(), listings);
    benchmark::DoNotOptimize(held);
  }
}

// The conditions of one scan: `patterns` distinct patterns, each named by
// one entry, against a directory of `names` files, listed anew each time as
// a scan does. The patterns take turns among the three shapes of literal
// ends (prefix and suffix, suffix only, prefix only); none matches.
void BM_ScanConditions(benchmark::State& state) {
  FlagDirectory dir(static_cast<int>(state.range(1)));
  std::vector<std::string> conditions;
  const char* const shapes[] = {"%s/hold*.%05d", "%s/*.%05d", "%s/hold.%05d*"};
  for (int i = 0; i < state.range(0); ++i) {
    char c[128];
    snprintf(c, sizeof c, shapes[i % 3], dir.flags.c_str(), 10 + 20 * i);
    conditions.emplace_back(c);
  }
  TestAsOneScan(state, conditions);
}
BENCHMARK(BM_ScanConditions)
    ->ArgsProduct({{50, 500, 5000}, {50, 500, 5000}})
    ->ArgNames({"patterns", "names"})
    ->Unit(benchmark::kMicrosecond);

// The conditions of the large scan with conditions: 5,000 names and 5,000
// patterns, against 5,000 files in one directory.
void BM_LargeScanConditions(benchmark::State& state) {
  FlagDirectory dir(5000);
  std::vector<std::string> conditions;
  for (int i = 0; i < 100000; i += 10) {
    char c[128];
    snprintf(c, sizeof c, (i / 10) % 2 == 0 ? "%s/hold.%05d" : "%s/hold*.%05d", dir.flags.c_str(), i);
    conditions.emplace_back(c);
  }
  TestAsOneScan(state, conditions);
}
BENCHMARK(BM_LargeScanConditions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
