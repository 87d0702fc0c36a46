// Words and numbers for what the checker reports, in the forms the
// scheduler itself writes.
#pragma once

#include <cstdint>
#include <string>

#include "check/schedule_lines.h"

// "1.05.2026 02:00", as the entry writer writes a start.
std::string MomentText(const Moment& m);

// The same in ISO 8601, for tools: "2026-05-01T02:00". The date is the
// calendar's, so a start on a day the month lacks stays so: "1981-02-31T10:00".
std::string IsoText(const Moment& m);

// The period as the entry writer writes it: "00:15", "1.00:00", "1.0.00:00".
std::string PeriodText(const ScheduleEntry& e);

// "every 1 day 2 hours", or "none: it runs once".
std::string PeriodWords(const ScheduleEntry& e);

// The moment with its date and time carried as the calendar counts them:
// 31.02 is 3.03, 25:70 is 02:10 of the next day.
Moment Normalised(const Moment& m);
bool IsNormal(const Moment& m);

// "2 days 7 hours 12 minutes"; "0 minutes".
std::string DurationWords(int64_t minutes);

// "program, waited for", "end the scheduler with exit code 7", ...
std::string ModeWords(const ScheduleEntry& e);
char ModeCharacter(ActionMode mode);

// A semaphore or condition as written: "nul" for none.
std::string NameText(const char* name);

// The text in single quotes, with control bytes shown as '?'.
std::string Quoted(const std::string& text);

// `s` plural: "1 day", "2 days".
std::string Count(int64_t n, const char* one, const char* many);
