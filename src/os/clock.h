// The wall clock, local time. One reading gives date and time together, so
// a cycle that starts at midnight never sees yesterday's date with today's
// time.
#pragma once

#include <cstdint>

namespace os {

struct DateTime {
  int year;     // full year
  int month;    // 1-12
  int day;      // 1-31
  int weekday;  // 0 = Sunday
  int hour;     // 0-23
  int minute;
  int second;
  int hundredths;
};

DateTime CurrentDateTime();

// Milliseconds on the monotonic clock, for timeouts that a frozen or
// stepped wall clock must not stretch.
int64_t MonotonicMilliseconds();

// Sleeps on the monotonic clock, which clock fakers leave alone.
void SleepMilliseconds(int milliseconds);

// Tests replace the clock and the pauses: os/test_hooks.h.

}  // namespace os
