#include "check/options.h"

#include <getopt.h>
#include <string.h>
#include <stdlib.h>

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
    "              (-n N, --next=N)\n"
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

// Long options without a letter of their own.
enum { kVersion = 256, kJson, kAt };

// The option getopt_long has just refused, as the user wrote it. A long
// one is the argument before optind: unknown (optopt 0), or a known one
// given a value it does not take; a short one is told by its letter, as it
// may stand inside a cluster. A missing value ends the arguments, so the
// last one read holds the option either way.
std::string Refused(char** argv, bool missingValue) {
  const char* arg = argv[optind - 1];
  bool known = optopt == 'h' || optopt == 'n' || optopt >= kVersion;
  if (arg[0] == '-' && arg[1] == '-' && (missingValue || optopt == 0 || known)) return arg;
  return std::string("-") + static_cast<char>(optopt);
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
  static const option kLong[] = {
      {"help", no_argument, nullptr, 'h'},       {"version", no_argument, nullptr, kVersion},
      {"json", no_argument, nullptr, kJson},     {"next", required_argument, nullptr, 'n'},
      {"at", required_argument, nullptr, kAt},   {nullptr, 0, nullptr, 0},
  };
  // Options may stand anywhere among the file names, "--" ends them; a
  // leading ':' tells a missing value from an unknown option.
  optind = 0;  // afresh, also for a second call
  opterr = 0;
  for (;;) {
    int c = getopt_long(argc, argv, ":hn:", kLong, nullptr);
    if (c == -1) break;
    std::string value = optarg ? optarg : "";
    switch (c) {
      case 'h':
        o->help = true;
        break;
      case kVersion:
        o->version = true;
        break;
      case kJson:
        o->json = true;
        break;
      case 'n': {
        char* end;
        long n = strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || value[0] == '-' || value[0] == '+' || n < 1 || n > kMaxNext) {
          *error = "--next wants a number of runs from 1 to " + std::to_string(kMaxNext) + ", not '" + value + "'";
          return false;
        }
        o->next = static_cast<int>(n);
        break;
      }
      case kAt:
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
        break;
      case ':':
        // Some getopt_long (MinGW's) say ':' of a value given to an option
        // that takes none: that is no missing value.
        if (strchr(argv[optind - 1], '=') == nullptr) {
          *error = Refused(argv, true) + " needs a value (try --help)";
          return false;
        }
        [[fallthrough]];
      default:
        *error = "unknown option '" + Refused(argv, false) + "' (try --help)";
        return false;
    }
  }
  for (int i = optind; i < argc; ++i) {
    if (!o->file.empty()) {
      *error = "one schedule file at most, not both '" + o->file + "' and '" + argv[i] + "'";
      return false;
    }
    if (argv[i][0] == '\0') {
      *error = "an empty file name";
      return false;
    }
    o->file = argv[i];
  }
  return true;
}
