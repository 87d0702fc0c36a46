// A parsed entry in words, for tests that compare entries or show one.
#pragma once

#include <stdio.h>

#include <string>

#include "schedule/entry.h"

inline std::string EntryText(const ScheduleEntry& e) {
  char s[600];
  snprintf(s, sizeof s, "%u.%u.%u %u:%u period %u months %d min sem '%s' cond '%s' mode %d code %u action '%s'",
           unsigned{e.startDate.day}, unsigned{e.startDate.month}, unsigned{e.startDate.year},
           unsigned{e.startTime.hour}, unsigned{e.startTime.minute}, unsigned{e.periodMonths}, e.periodMinutes,
           e.semaphore, e.condition, int{e.mode}, unsigned{e.exitCode}, e.actionText);
  return s;
}
