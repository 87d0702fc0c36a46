#include <errno.h>
#include <time.h>

#include "os/clock.h"
#include "os/test_hooks.h"

namespace os {
namespace {

// Through the C library (clock_gettime + localtime_r), so LD_PRELOAD clock
// fakers reach the real binary.
DateTime RealClock() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  // struct tm counts years from 1900 and months from 0. Nanoseconds are cut, not rounded:
  // 987654321 gives 98 hundredths.
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
                  tm.tm_hour,        tm.tm_min,     tm.tm_sec,  static_cast<int>(ts.tv_nsec / 10000000)};
}

ClockSource g_source = nullptr;
Sleeper g_sleeper = nullptr;

}  // namespace

DateTime CurrentDateTime() { return g_source ? g_source() : RealClock(); }

int64_t MonotonicMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void SleepMilliseconds(int milliseconds) {
  if (g_sleeper) {
    g_sleeper(milliseconds);
    return;
  }
  struct timespec ts = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // It returns the error rather than setting errno; only a signal resumes it.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

void SetClockSource(ClockSource source) { g_source = source; }

void SetSleeperForTest(Sleeper sleeper) { g_sleeper = sleeper; }

}  // namespace os
