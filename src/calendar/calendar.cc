#include "calendar/calendar.h"

const int kDaysBeforeMonth[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

int DaysInMonth(int month) { return (month == 12 ? 365 : kDaysBeforeMonth[month + 1]) - kDaysBeforeMonth[month]; }

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

}  // namespace

int64_t DayDifference(const CalendarDate& a, const CalendarDate& b) {
  int64_t days = (int64_t{a.year} - b.year) * 365 + kDaysBeforeMonth[a.month] - kDaysBeforeMonth[b.month] +
                 a.day - b.day;
  return days * 1440;
}

int64_t TimeDifference(const ClockTime& a, const ClockTime& b) {
  return (int64_t{a.hour} - b.hour) * 60 + a.minute - b.minute;
}

int64_t OverdueMinutes(const CalendarDate& today, const ClockTime& now, const CalendarDate& startDate,
                       const ClockTime& startTime) {
  return DayDifference(today, startDate) + TimeDifference(now, startTime);
}

void Advance(CalendarDate& date, ClockTime& time, int64_t minutes, int months) {
  int64_t t = time.minute + minutes;
  time.minute = static_cast<uint8_t>(t % 60);
  int64_t u = t / 60 + time.hour;
  time.hour = static_cast<uint8_t>(u % 24);
  int64_t n = u / 24 + (int64_t{date.year} - 1980) * 365 + kDaysBeforeMonth[date.month] + date.day - 1;
  int64_t year = FloorDiv(n, 365) + 1980;
  int r = static_cast<int>(FloorMod(n, 365));
  int month = 12;
  for (int m = 1; m < 12; ++m) {
    if (r < kDaysBeforeMonth[m + 1]) {
      month = m;
      break;
    }
  }
  date.day = static_cast<uint8_t>(r - kDaysBeforeMonth[month] + 1);
  // Summed in an int, not a byte: a long month period must not wrap to month 0.
  month += months;
  year += (month - 1) / 12;
  month = (month - 1) % 12 + 1;
  date.month = static_cast<uint8_t>(month);
  date.year = static_cast<uint16_t>(year);
}

void Reschedule(CalendarDate& date, ClockTime& time, int32_t periodMinutes, uint8_t periodMonths,
                const CalendarDate& today, const ClockTime& now) {
  if (periodMonths != 0 || periodMinutes <= 0) {
    RescheduleByStepping(date, time, periodMinutes, periodMonths, today, now);
    return;
  }
  // After one step the start is normalised, and from a normalised start
  // Advance by a*m then b*m equals Advance by (a+b)*m: minutes on this
  // calendar are a straight line. So the remaining steps are one division.
  Advance(date, time, periodMinutes, 0);
  int64_t overdue = OverdueMinutes(today, now, date, time);
  if (overdue >= 0) Advance(date, time, (overdue / periodMinutes + 1) * periodMinutes, 0);
}

void RescheduleByStepping(CalendarDate& date, ClockTime& time, int32_t periodMinutes, uint8_t periodMonths,
                          const CalendarDate& today, const ClockTime& now) {
  do Advance(date, time, periodMinutes, periodMonths);
  while (OverdueMinutes(today, now, date, time) >= 0);
}
