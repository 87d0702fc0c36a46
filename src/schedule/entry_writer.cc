/*
 * Splits an entry's period back into days, hours and minutes, picks the shortest of three line
 * forms that can hold it, and hands the line over only when it fits.
 */
#include "schedule/entry_writer.h"

#include <stdio.h>

int FormatEntry(const ScheduleEntry& e, char* out) {
  // An empty name would leave only blanks, and the parser would take the next word in its place.
  const char* sem = e.semaphore[0] ? e.semaphore : "nul";
  const char* cond = e.condition[0] ? e.condition : "nul";
  unsigned m = static_cast<unsigned>(e.periodMinutes);
  unsigned days = m / 1440, hours = (m / 60) % 24, minutes = m % 60;
  const char* lead = HasPeriod(e) ? "" : ";";
  unsigned day = e.startDate.day, month = e.startDate.month, year = e.startDate.year;
  unsigned hour = e.startTime.hour, minute = e.startTime.minute;
  // Formatted with room to spare, so an over-long line is seen, not cut.
  char line[640];
  int n;
  // Months need the days field even at zero: "1.0.00:00" without its "0." would read back as one
  // day.
  if (e.periodMonths != 0) {
    n = snprintf(line, sizeof line, "%s%u.%02u.%u\t%02u:%02u\t%u.%u.%02u:%02u\t%s\t%s\t%s\r\n", lead, day, month,
                 year, hour, minute, unsigned{e.periodMonths}, days, hours, minutes, sem, cond, e.actionText);
  } else if (days != 0) {
    n = snprintf(line, sizeof line, "%s%u.%02u.%u\t%02u:%02u\t%u.%02u:%02u\t%s\t%s\t%s\r\n", lead, day, month, year,
                 hour, minute, days, hours, minutes, sem, cond, e.actionText);
  } else {
    n = snprintf(line, sizeof line, "%s%u.%02u.%u\t%02u:%02u\t%02u:%02u\t%s\t%s\t%s\r\n", lead, day, month, year,
                 hour, minute, hours, minutes, sem, cond, e.actionText);
  }
  if (n < 0 || n > kLongestWrittenLine) return -1;
  // n leaves out the ending zero, so the loop runs to n inclusive to copy it too.
  for (int i = 0; i <= n; ++i) out[i] = line[i];
  return n;
}
