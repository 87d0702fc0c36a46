/*
 * Builds schedule text in memory and returns it for the caller to write out. FutureSchedule draws
 * each entry field by field from one Random, so an added or dropped draw changes everything after
 * it. CatchUpSchedule weaves due entries into the text FutureSchedule returns. The numbers in
 * FutureSchedule's conditions and in FlagName are chosen never to meet and must be changed
 * together.
 */
#include "schedule_gen.h"

#include <stdio.h>

namespace bench {
namespace {

// The count snprintf returns is the full length even when the text was cut, so each formatted
// piece must stay under 256 characters.
void Append(std::string& out, const char* format, auto... args) {
  char buffer[256];
  int n = snprintf(buffer, sizeof buffer, format, args...);
  out.append(buffer, static_cast<size_t>(n));
}

// Tabs as the scheduler writes them, or the blanks of a hand edit.
const char* Gap(Random& r) { return r.Pick(0, 9) < 7 ? "\t" : r.OneIn(2) ? " " : "  "; }
const char* End(Random& r) { return r.Pick(0, 9) < 7 ? "\r\n" : "\n"; }

void Period(std::string& out, Random& r) {
  int form = r.Pick(0, 9);
  // The minute is drawn from 1 here, so that no period comes out as zero, which is how
  // CatchUpSchedule writes a one-shot entry.
  if (form < 4) Append(out, "%02d:%02d", r.Pick(0, 23), r.Pick(1, 59));
  else if (form < 8) Append(out, "%d.%02d:%02d", r.Pick(1, 30), r.Pick(0, 23), r.Pick(0, 59));
  else Append(out, "%d.%d.%02d:%02d", r.Pick(1, 12), r.Pick(0, 9), r.Pick(0, 23), r.Pick(0, 59));
}

void Action(std::string& out, Random& r, int id) {
  switch (r.Pick(0, 9)) {
    case 0: case 1: case 2:
      Append(out, "@/opt/jobs/bin/report --id %d --out /var/spool/r%d", id, id);
      break;
    case 3: case 4:
      Append(out, "!./poll.sh %d >>poll.log", id);
      break;
    case 5:
      Append(out, "&./sync.sh --peer host%d", r.Pick(1, 40));
      break;
    case 6:
      Append(out, "^/usr/bin/backup /data/set%d", id);
      break;
    case 7: case 8:
      Append(out, "@cleanup /tmp/work%d ;nightly", id);
      break;
    default:
      Append(out, "?%d", r.Pick(1, 200));
  }
}

}  // namespace

std::string FutureSchedule(int entries, bool conditions, uint64_t seed) {
  Random r(seed);
  std::string out;
  out.reserve(static_cast<size_t>(entries) * 72);
  out += "; generated schedule: nothing here falls due before 2100\r\n";
  for (int i = 0; i < entries; ++i) {
    // A comment line goes before entries 39, 79 and so on: 100 entries make 103 lines with the
    // header, a count CatchUpSchedule relies on.
    if (i % 40 == 39) Append(out, "; block %d%s", i / 40, End(r));
    int day = r.Pick(1, 28), month = r.Pick(1, 12);
    Append(out, r.OneIn(3) ? "%02d.%02d.%d" : "%d.%d.%d", day, month, r.Pick(2100, 2999));
    out += Gap(r);
    Append(out, "%02d:%02d", r.Pick(0, 23), r.Pick(0, 59));
    out += Gap(r);
    Period(out, r);
    out += Gap(r);
    if (r.OneIn(5)) Append(out, "job%05d.sem", i);
    else out += r.OneIn(10) ? "NUL" : "nul";
    out += Gap(r);
    // Nothing is drawn here, so a seed gives the same other fields with or without conditions.
    // Entry 0 names flags/hold.00000, entry 10 the pattern flags/hold*.00010.
    if (conditions && i % 10 == 0) {
      if ((i / 10) % 2 == 0) Append(out, "flags/hold.%05d", i);
      else Append(out, "flags/hold*.%05d", i);
    } else {
      out += "nul";
    }
    out += Gap(r);
    Action(out, r, i);
    out += End(r);
  }
  return out;
}

std::string PlainSchedule(int entries, uint64_t seed) {
  Random r(seed);
  std::string out;
  out.reserve(static_cast<size_t>(entries) * 56);
  for (int i = 0; i < entries; ++i)
    Append(out, "%d.%d.%d\t%02d:%02d\t%d:%02d\tnul\tnul\t@job.exe arg ;comment\r\n", r.Pick(1, 28), r.Pick(1, 12),
           r.Pick(2100, 2999), r.Pick(0, 23), r.Pick(0, 59), r.Pick(0, 23), r.Pick(0, 59));
  return out;
}

std::string CatchUpSchedule(int lines, int due, uint64_t seed) {
  // The future part has a header and a comment every 40 entries: size it so
  // that the whole file has `lines` lines.
  int entries = 0;
  while (entries + 1 + (entries + 1) / 40 + 1 + due <= lines) ++entries;
  // For 10,000 lines with 1,000 due, this is 8,780 entries, 219 block comments and the header:
  // 9,000 lines.
  std::string future = FutureSchedule(entries, false, seed);
  // Cut the future schedule into lines and put a due entry before every
  // (lines / due)th of them.
  std::string out;
  out.reserve(future.size() + static_cast<size_t>(due) * 48);
  int every = lines / due, placed = 0, seen = 0;
  size_t at = 0;
  while (at < future.size()) {
    size_t end = future.find('\n', at);
    end = end == std::string::npos ? future.size() : end + 1;
    if (seen++ % (every - 1) == 0 && placed < due) {
      int minute = placed;  // each one a minute later than the one before
      Append(out, "%d.1.2020\t%02d:%02d\t0:00\tnul\tnul\t@/bin/true\r\n", 1 + minute / 1440, minute / 60 % 24,
             minute % 60);
      ++placed;
    }
    out.append(future, at, end - at);
    at = end;
  }
  return out;
}

std::string FlagName(int i) {
  std::string name;
  // Gives 5, 25, 45 and so on, while the conditions carry multiples of 10.
  Append(name, "hold.%05d", 5 + 20 * i);
  return name;
}

std::string YearsOverdueSchedule() {
  return "1.1.1980\t00:00\t00:01\tnul\tnul\t@/bin/true\r\n"
         "16.5.96\t10:00\t1.0.00:00\tnul\tnul\t@/bin/true\r\n";
}

std::string DueNowSchedule(time_t now) {
  std::string out;
  // No month is shorter than 28 days, so one monthly step from there reaches today or a later day.
  time_t minuteAgo = now - 60, monthAgo = now - 28 * 86400;
  struct tm a, b;
  localtime_r(&minuteAgo, &a);
  localtime_r(&monthAgo, &b);
  Append(out, "%d.%d.%d\t%02d:%02d\t00:01\tnul\tnul\t@/bin/true\r\n", a.tm_mday, a.tm_mon + 1, a.tm_year + 1900,
         a.tm_hour, a.tm_min);
  Append(out, "%d.%d.%d\t%02d:%02d\t1.0.00:00\tnul\tnul\t@/bin/true\r\n", b.tm_mday, b.tm_mon + 1,
         b.tm_year + 1900, b.tm_hour, b.tm_min);
  return out;
}

}  // namespace bench
