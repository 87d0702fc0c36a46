/*
 * Checks the calendar arithmetic in two ways: tables of starts with fixed expected results, and
 * random starts on which Reschedule must agree with RescheduleByStepping. Moments are compared as
 * the text Show makes, so a mismatch prints as two readable dates. Advance and both reschedulers
 * change their arguments in place, so the tests work on copies and keep the start for the failure
 * message.
 */
#include "calendar/calendar.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The month must be 1 to 12, since the calendar indexes its month table with it unchecked. A day
// outside the month, such as 0 or 40, is allowed, and Advance normalises it.
CalendarDate D(int day, int month, int year) {
  return CalendarDate{static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint16_t>(year), 0};
}
ClockTime T(int hour, int minute) { return ClockTime{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), 0, 0}; }

// Seconds and weekday are left out, so equal texts mean that day, month, year, hour and minute
// agree.
std::string Show(const CalendarDate& d, const ClockTime& t) {
  char s[64];
  snprintf(s, sizeof s, "%02u.%02u.%u %02u:%02u", unsigned{d.day}, unsigned{d.month}, unsigned{d.year},
           unsigned{t.hour}, unsigned{t.minute});
  return s;
}

struct AdvanceCase {
  CalendarDate date;
  ClockTime time;
  int64_t minutes;
  int months;
  const char* expected;
};

TEST(Advance, Table) {
  const int Y = 1996;  // a leap year on the real calendar: it must make no difference
  // In the second row 31.02 has the day number 31 + 31 - 1 = 61 and March begins at 59, so it
  // becomes 3.03 before the month step makes it 3.04. In the first row 31.01 is already normal, so
  // the step leaves 31.02 as it is.
  const AdvanceCase cases[] = {
      {D(31, 1, Y), T(10, 0), 0, 1, "31.02.1996 10:00"},
      {D(31, 2, Y), T(10, 0), 0, 1, "03.04.1996 10:00"},
      {D(28, 2, Y), T(23, 30), 60, 0, "01.03.1996 00:30"},
      {D(31, 12, Y), T(23, 59), 1, 0, "01.01.1997 00:00"},
      {D(28, 2, Y), T(8, 0), 1440, 0, "01.03.1996 08:00"},
      {D(29, 2, Y), T(8, 0), 1440, 0, "02.03.1996 08:00"},
      {D(29, 2, Y), T(8, 0), 0, 1, "01.04.1996 08:00"},
      {D(10, 10, Y), T(8, 15), 400 * 1440, 0, "14.11.1997 08:15"},
      {D(15, 6, Y), T(12, 0), 3 * 1440, 2, "18.08.1996 12:00"},
      // December plus 25 months is January three years on.
      {D(15, 12, Y), T(12, 0), 0, 25, "15.01.1999 12:00"},
      {D(0, 3, Y), T(12, 0), 0, 0, "28.02.1996 12:00"},
      {D(1, 1, Y), T(25, 70), 0, 0, "02.01.1996 02:10"},
      // Before 1980, floor division keeps dates meaningful.
      {D(31, 12, 1979), T(23, 59), 1, 0, "01.01.1980 00:00"},
      {D(16, 5, 96), T(10, 0), 1440, 0, "17.05.96 10:00"},
      {D(1, 1, 0), T(0, 0), 0, 0, "01.01.0 00:00"},
      // Periods of more than 243 months do not wrap to month 0.
      {D(1, 12, 2000), T(0, 0), 0, 255, "01.03.2022 00:00"},
  };
  for (const AdvanceCase& c : cases) {
    CalendarDate d = c.date;
    ClockTime t = c.time;
    Advance(d, t, c.minutes, c.months);
    EXPECT_EQ(Show(d, t), c.expected) << "from " << Show(c.date, c.time) << " by " << c.minutes << " min, "
                                      << c.months << " months";
  }
}

TEST(OverdueMinutes, Table) {
  // For 15.05 23:59 the dates differ by 1440 minutes and the times by -809, which gives 631.
  const CalendarDate today = D(16, 5, 2000);
  const ClockTime now = T(10, 30);
  struct {
    CalendarDate date;
    ClockTime time;
    int64_t expected;
  } cases[] = {
      {D(16, 5, 2000), T(10, 30), 0},      {D(16, 5, 2000), T(10, 31), -1},
      {D(15, 5, 2000), T(23, 59), 631},    {D(16, 5, 1999), T(10, 30), 525600},
      {D(17, 5, 2000), T(0, 0), -810},     {D(1, 3, 2000), T(10, 30), 76 * 1440},
      {D(29, 2, 2000), T(10, 30), 76 * 1440},  // 29 February is 1 March
  };
  for (const auto& c : cases)
    EXPECT_EQ(OverdueMinutes(today, now, c.date, c.time), c.expected) << Show(c.date, c.time);
}

TEST(OverdueMinutes, FarFutureStartsStayInTheFuture) {
  // 32-bit minutes wrap round for starts some 4000 years ahead.
  EXPECT_LT(OverdueMinutes(D(22, 12, 2026), T(12, 0), D(1, 1, 6200), T(0, 0)), 0);
  // The last minute of the greatest year the 16-bit field can hold.
  EXPECT_LT(OverdueMinutes(D(22, 12, 2026), T(12, 0), D(31, 12, 65535), T(23, 59)), 0);
}

TEST(Reschedule, Table) {
  // The first row steps to 11:00, is then 75 minutes overdue, and moves 75 / 60 + 1 = 2 more
  // periods to 13:00. In the second, a start at the current minute still counts as due, so 13:00
  // is passed and the result is 14:00.
  struct {
    CalendarDate date;
    ClockTime time;
    int32_t minutes;
    uint8_t months;
    CalendarDate today;
    ClockTime now;
    const char* expected;
  } cases[] = {
      {D(16, 5, 2000), T(10, 0), 60, 0, D(16, 5, 2000), T(12, 15), "16.05.2000 13:00"},
      {D(16, 5, 2000), T(10, 0), 60, 0, D(16, 5, 2000), T(13, 0), "16.05.2000 14:00"},
      {D(31, 1, 2000), T(10, 0), 0, 1, D(16, 5, 2000), T(10, 30), "03.06.2000 10:00"},
      {D(1, 5, 1980), T(2, 0), 1440, 0, D(3, 5, 1980), T(9, 12), "04.05.1980 02:00"},
  };
  for (const auto& c : cases) {
    CalendarDate d = c.date;
    ClockTime t = c.time;
    Reschedule(d, t, c.minutes, c.months, c.today, c.now);
    EXPECT_EQ(Show(d, t), c.expected) << Show(c.date, c.time);
  }
}

// One computed step must land exactly where stepping period by period does,
// from any start (month ends, year ends, unnormalised days, years before 1980).
TEST(Reschedule, ComputedStepEqualsStepping) {
  std::mt19937 rng(20261222);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < 20000; ++i) {
    CalendarDate start = D(pick(0, 40), pick(1, 12), pick(0, 4) == 0 ? pick(0, 99) : pick(1975, 2030));
    ClockTime startTime = T(pick(0, 30), pick(0, 70));
    CalendarDate today = D(pick(1, 31), pick(1, 12), pick(2025, 2031));
    ClockTime now = T(pick(0, 23), pick(0, 59));
    // At least 1, because the overdue time is divided by it below.
    int32_t minutes = pick(0, 3) == 0 ? pick(1, 90) : pick(1, 600000);
    // A period with months makes Reschedule hand over to RescheduleByStepping, so the computed
    // step is exercised in the rounds where this is 0.
    uint8_t months = static_cast<uint8_t>(pick(0, 4) == 0 ? pick(1, 30) : 0);
    int64_t overdue = OverdueMinutes(today, now, start, startTime);
    // Keep the reference's stepping short; the computed step does not care.
    if (overdue < 0 || (months == 0 && overdue / minutes > 20000)) continue;
    CalendarDate d1 = start, d2 = start;
    ClockTime t1 = startTime, t2 = startTime;
    Reschedule(d1, t1, minutes, months, today, now);
    RescheduleByStepping(d2, t2, minutes, months, today, now);
    ASSERT_EQ(Show(d1, t1), Show(d2, t2)) << "start " << Show(start, startTime) << " period " << minutes << " min "
                                          << int{months} << " months, now " << Show(today, now);
    ASSERT_LT(OverdueMinutes(today, now, d1, t1), 0);
  }
}

}  // namespace
