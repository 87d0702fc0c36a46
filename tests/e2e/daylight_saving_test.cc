// Local time as the C library gives it, TZ respected, on the real
// executable: what a daily 02:30 does on the days daylight saving time
// begins and ends in Europe/Berlin (2026: 29 March, 02:00 CET becomes
// 03:00 CEST; 25 October, 03:00 CEST becomes 02:00 CET). The clock is set
// in seconds since the epoch, since the local times of that night are
// missing or twofold.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

struct Start {
  const char* local;  // for the trace
  long long epoch;
  int exitCode;
  std::string out;
  std::string line;  // the entry's line after the run
};

void RunNight(const std::string& entry, const std::vector<Start>& starts) {
  SchedulerDir dir;
  dir.Write("events.shd", entry);
  for (const Start& s : starts) {
    SCOPED_TRACE(s.local);
    RunOptions o;
    o.env = {{"TZ", "Europe/Berlin"}, {"FAKETIME_FMT", "%s"}, {"FAKETIME", std::to_string(s.epoch)}};
    RunResult r = dir.Run(o);
    EXPECT_EQ(r.exitCode, s.exitCode);
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(dir.Read("events.shd"), s.line);
  }
}

bool HaveBerlin() {
  struct stat st;
  return stat("/usr/share/zoneinfo/Europe/Berlin", &st) == 0;
}

}  // namespace

TEST(DaylightSaving, SpringForwardRunsTheMissingTimeAtThreeOClock) {
  if (!HaveBerlin()) GTEST_SKIP() << "no time zone data for Europe/Berlin (package tzdata)";
  const std::string entry = "29.3.2026 02:30 1.00:00 nul nul ?5\r\n";
  const std::string moved = "30.03.2026\t02:30\t1.00:00\tnul\tnul\t?5\r\n";
  RunNight(entry, {
                      {"01:59:30 CET", 1774745970, 0, "", entry},
                      {"03:00:30 CEST", 1774746030, 5, "29.03.126 03:00:30  ?5\r\n", moved},
                      {"03:30:30 CEST", 1774747830, 0, "", moved},
                  });
}

TEST(DaylightSaving, FallBackRunsTheTwofoldTimeOnce) {
  if (!HaveBerlin()) GTEST_SKIP() << "no time zone data for Europe/Berlin (package tzdata)";
  const std::string entry = "25.10.2026 02:30 1.00:00 nul nul ?5\r\n";
  const std::string moved = "26.10.2026\t02:30\t1.00:00\tnul\tnul\t?5\r\n";
  RunNight(entry, {
                      {"02:29:30 CEST", 1792888170, 0, "", entry},
                      {"02:30:30 CEST", 1792888230, 5, "25.10.126 02:30:30  ?5\r\n", moved},
                      {"02:30:30 CET", 1792891830, 0, "", moved},
                  });
}
