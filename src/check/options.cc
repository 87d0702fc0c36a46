#include "check/options.h"

#include <stdlib.h>
#include <string.h>

const char kUsage[] =
    "usage: sched-check [--json] [--next N] [--at \"YYYY-MM-DD HH:MM\" | --at now] [FILE]\n"
    "       sched-check --help | --version\n"
    "\n"
    "Checks a schedule as the scheduler sched reads it. FILE defaults to events.shd\n"
    "beside the executable; semaphore and condition files are looked up in FILE's\n"
    "directory. Without options every line is listed (entry, comment, malformed),\n"
    "with each entry's fields and next run, and every warning.\n"
    "\n"
    "  --next N    the next N runs of every entry, in the order the scheduler runs them\n"
    "  --at TIME   a dry run of one scheduler run started at TIME (or now): which\n"
    "              entries run, cycle by cycle, and what each line becomes;\n"
    "              nothing is run, created or written\n"
    "  --json      the same report as JSON lines\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Exit status: 0 when every line is an entry, a comment or blank; 1 when a line is\n"
    "malformed; 2 for a usage error or a schedule that cannot be read.\n";

namespace {

bool Digits(const std::string& s, size_t at, size_t n, int* value) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

// The value of an option: "--next=5", or the next argument.
bool Value(int argc, char** argv, int* i, const char* name, std::string* value, std::string* error) {
  const char* arg = argv[*i];
  size_t len = strlen(name);
  if (arg[len] == '=') {
    *value = arg + len + 1;
    return true;
  }
  if (*i + 1 >= argc) {
    *error = std::string(name) + " needs a value (try --help)";
    return false;
  }
  *value = argv[++*i];
  return true;
}

bool Is(const char* arg, const char* name) {
  size_t len = strlen(name);
  return strncmp(arg, name, len) == 0 && (arg[len] == '\0' || arg[len] == '=');
}

}  // namespace

bool ParseMoment(const std::string& s, Moment* m) {
  int year, month, day, hour, minute;
  if (s.size() != 16 || !Digits(s, 0, 4, &year) || s[4] != '-' || !Digits(s, 5, 2, &month) || s[7] != '-' ||
      !Digits(s, 8, 2, &day) || s[10] != ' ' || !Digits(s, 11, 2, &hour) || s[13] != ':' ||
      !Digits(s, 14, 2, &minute))
    return false;
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int days = DaysInMonth(month) + (month == 2 && leap ? 1 : 0);
  if (day > days) return false;
  m->date = CalendarDate{static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint16_t>(year), 0};
  m->time = ClockTime{static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), 0, 0};
  return true;
}

bool ParseOptions(int argc, char** argv, CheckOptions* o, std::string* error) {
  bool files = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    std::string value;
    if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
      if (strcmp(arg, "--") == 0) {
        optionsEnded = true;
      } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        o->help = true;
      } else if (strcmp(arg, "--version") == 0) {
        o->version = true;
      } else if (strcmp(arg, "--json") == 0) {
        o->json = true;
      } else if (Is(arg, "--next")) {
        if (!Value(argc, argv, &i, "--next", &value, error)) return false;
        char* end;
        long n = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || value[0] == '-' || value[0] == '+' || n < 1 || n > kMaxNext) {
          *error = "--next wants a number of runs from 1 to " + std::to_string(kMaxNext) + ", not '" + value + "'";
          return false;
        }
        o->next = static_cast<int>(n);
      } else if (Is(arg, "--at")) {
        if (!Value(argc, argv, &i, "--at", &value, error)) return false;
        o->dryRun = true;
        if (value == "now") {
          o->atGiven = false;
        } else if (ParseMoment(value, &o->at)) {
          o->atGiven = true;
        } else {
          *error = "--at wants a time as \"YYYY-MM-DD HH:MM\" (a real date, 24-hour clock) or now, not '" + value +
                   "'";
          return false;
        }
      } else {
        *error = std::string("unknown option '") + arg + "' (try --help)";
        return false;
      }
      continue;
    }
    if (files) {
      *error = "one schedule file at most, not both '" + o->file + "' and '" + arg + "'";
      return false;
    }
    if (arg[0] == '\0') {
      *error = "an empty file name";
      return false;
    }
    o->file = arg;
    files = true;
  }
  return true;
}
