#include "os/clock.h"
#include "os/test_hooks.h"
#include "os/wide_windows.h"

namespace os {
namespace {

// Local time as the system keeps it, date and time in one reading.
DateTime RealClock() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return DateTime{t.wYear, t.wMonth,  t.wDay,    t.wDayOfWeek,
                  t.wHour, t.wMinute, t.wSecond, t.wMilliseconds / 10};
}

ClockSource g_source = nullptr;
Sleeper g_sleeper = nullptr;

}  // namespace

DateTime CurrentDateTime() { return g_source ? g_source() : RealClock(); }

// The performance counter: GetTickCount64 moves in steps of 10 to 16 ms,
// too coarse for the lock's pauses of one.
int64_t MonotonicMilliseconds() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  int64_t count = static_cast<int64_t>(c.QuadPart);
  return count / frequency * 1000 + count % frequency * 1000 / frequency;
}

void SleepMilliseconds(int milliseconds) {
  if (g_sleeper) return g_sleeper(milliseconds);
  Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

void SetSleeperForTest(Sleeper sleeper) { g_sleeper = sleeper; }

void SetClockSource(ClockSource source) { g_source = source; }

}  // namespace os
