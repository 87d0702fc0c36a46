/*
 * Turns moments, periods, durations and modes into the text that reports are built from. The
 * functions keep no state and leave their arguments unchanged. Periods in field form come from the
 * entry writer and date carrying from the calendar's Advance, so neither rule is repeated here.
 */
#include "check/describe.h"

#include <stdio.h>

#include "schedule/entry_writer.h"

std::string MomentText(const Moment& m) {
  char out[64];
  // Even the largest field values take only 21 characters, so the buffer cannot overflow.
  snprintf(out, sizeof out, "%u.%02u.%u %02u:%02u", unsigned{m.date.day}, unsigned{m.date.month},
           unsigned{m.date.year}, unsigned{m.time.hour}, unsigned{m.time.minute});
  return out;
}

std::string IsoText(const Moment& m) {
  char out[64];
  snprintf(out, sizeof out, "%04u-%02u-%02uT%02u:%02u", unsigned{m.date.year}, unsigned{m.date.month},
           unsigned{m.date.day}, unsigned{m.time.hour}, unsigned{m.time.minute});
  return out;
}

std::string PeriodText(const ScheduleEntry& e) {
  // The writer's own words for it: the third field of the written line.
  ScheduleEntry bare = e;
  // Emptied in the copy only, so that long texts cannot make the line too long and turn the period
  // into "?".
  bare.actionText[0] = bare.semaphore[0] = bare.condition[0] = '\0';
  char line[kLineSize];
  if (FormatEntry(bare, line) < 0) return "?";
  std::string text = line;
  size_t first = text.find('\t');
  size_t second = text.find('\t', first + 1);
  size_t third = text.find('\t', second + 1);
  // What lies between the second and third tabs.
  return text.substr(second + 1, third - second - 1);
}

std::string Count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string PeriodWords(const ScheduleEntry& e) {
  if (!HasPeriod(e)) return "none: it runs once, then it is commented out";
  std::string words = "every";
  int64_t m = e.periodMinutes;
  if (e.periodMonths) words += " " + Count(e.periodMonths, "month", "months");
  if (m / 1440) words += " " + Count(m / 1440, "day", "days");
  // Hours are what is left after whole days: 1560 minutes are 1 day, and 26 % 24 = 2 hours. Parts
  // that are zero are left out.
  if (m / 60 % 24) words += " " + Count(m / 60 % 24, "hour", "hours");
  if (m % 60) words += " " + Count(m % 60, "minute", "minutes");
  return words;
}

Moment Normalised(const Moment& m) {
  Moment n = m;
  // Advancing by nothing still carries: 31.02 is day 61 of the year counted from 0, March begins
  // at 59, so it becomes 3.03.
  Advance(n.date, n.time, 0, 0);
  return n;
}

bool IsNormal(const Moment& m) {
  // Weekday and seconds are not compared, as Advance leaves them alone.
  Moment n = Normalised(m);
  return n.date.day == m.date.day && n.date.month == m.date.month && n.date.year == m.date.year &&
         n.time.hour == m.time.hour && n.time.minute == m.time.minute;
}

// The sign is dropped, so the caller has to say whether the time is past or ahead. A year is 365
// days, 525600 minutes; 3312 gives 2 days 7 hours 12 minutes.
std::string DurationWords(int64_t minutes) {
  if (minutes < 0) minutes = -minutes;
  std::string words;
  auto add = [&](int64_t n, const char* one, const char* many) {
    if (n == 0) return;
    if (!words.empty()) words += " ";
    words += Count(n, one, many);
  };
  add(minutes / 525600, "year", "years");
  add(minutes % 525600 / 1440, "day", "days");
  add(minutes % 1440 / 60, "hour", "hours");
  add(minutes % 60, "minute", "minutes");
  return words.empty() ? "0 minutes" : words;
}

char ModeCharacter(ActionMode mode) {
  switch (mode) {
    case ModeExitCode: return '?';
    case ModeShellWait: return '!';
    case ModeProgramWait: return '@';
    case ModeShellDetached: return '&';
    case ModeProgramDetached: return '^';
  }
  // Reached only by a value that is none of the enumerators.
  return '?';
}

std::string ModeWords(const ScheduleEntry& e) {
  switch (e.mode) {
    case ModeExitCode: return "end the scheduler with exit code " + std::to_string(e.exitCode);
    // A failing end of a waited action is told after it; nothing waits for a detached one.
    case ModeShellWait: return "command through the shell, waited for; an exit code other than 0 is told";
    case ModeProgramWait: return "program, waited for; an exit code other than 0 is told";
    case ModeShellDetached: return "command through the shell, not waited for; its end is not told";
    case ModeProgramDetached: return "program, not waited for; its end is not told";
  }
  return "";
}

std::string NameText(const char* name) { return name[0] ? name : "nul"; }

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\n') continue;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and each byte
    // of a UTF-8 letter would become '?'.
    out += (static_cast<unsigned char>(c) < 0x20 && c != '\t') ? '?' : c;
  }
  return out + "'";
}
