// The scheduler's own calendar: every year has 365 days and February 28, so
// 29 February has the day number of 1 March. All arithmetic is in whole
// minutes; seconds are ignored. Results are 64-bit, so a start millennia
// ahead never wraps round into the past.
#pragma once

#include <cstdint>

struct CalendarDate {
  uint8_t day;
  uint8_t month;  // 1-12 wherever the month table is used
  uint16_t year;  // the full year
  uint8_t weekday;
};

struct ClockTime {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint8_t hundredths;
};

// A moment on the scheduler's calendar.
struct Moment {
  CalendarDate date;
  ClockTime time;
};

// Days before the first of each month, index 1 to 12.
extern const int kDaysBeforeMonth[13];

// Days in the month, 1 to 12; February has 28.
int DaysInMonth(int month);

// Minutes from date b to date a.
int64_t DayDifference(const CalendarDate& a, const CalendarDate& b);

// Minutes from time b to time a.
int64_t TimeDifference(const ClockTime& a, const ClockTime& b);

// How many minutes the start lies in the past: 0 at the current minute,
// negative while it is still ahead.
int64_t OverdueMinutes(const CalendarDate& today, const ClockTime& now, const CalendarDate& startDate,
                       const ClockTime& startTime);

// Minutes from 1 January 1980 00:00 to the moment, negative before it; the
// month must be 1 to 12. OverdueMinutes(today, now, d, t) is
// MinutesSinceEpoch(today, now) - MinutesSinceEpoch(d, t).
inline int64_t MinutesSinceEpoch(const CalendarDate& date, const ClockTime& time) {
  return ((int64_t{date.year} - 1980) * 365 + kDaysBeforeMonth[date.month] + date.day - 1) * 1440 + time.hour * 60 +
         time.minute;
}

// Moves a start forward by `minutes` and then `months`, in place. The date
// is re-normalised first (31 February is 3 March), but the month step never
// clamps the day. Years before 1980 count with floor division, so they stay
// meaningful. `minutes` must not be negative.
void Advance(CalendarDate& date, ClockTime& time, int64_t minutes, int months);

// Steps the start by the period (minutes, months; not both 0) until it lies
// after the current minute. A period without months takes one computed step
// that lands exactly where stepping period by period would.
void Reschedule(CalendarDate& date, ClockTime& time, int32_t periodMinutes, uint8_t periodMonths,
                const CalendarDate& today, const ClockTime& now);

// The same, strictly period by period: the reference for Reschedule.
void RescheduleByStepping(CalendarDate& date, ClockTime& time, int32_t periodMinutes, uint8_t periodMonths,
                          const CalendarDate& today, const ClockTime& now);
