#include "check/options.h"

#include "os/environment.h"

#include <getopt.h>
#include <string.h>
#include <stdlib.h>

#ifdef _WIN32
#define HELP_SWITCHES "--help | /? | --version"
#else
#define HELP_SWITCHES "--help | --version"
#endif

const char kUsage[] =
    "usage: sched-check [--json] [--next N] [--at TIME] [--problems] [FILE]\n"
    "       sched-check " HELP_SWITCHES "\n"
    "\n"
    "Checks a schedule as the scheduler sched reads it. FILE defaults to events.shd\n"
    "beside the executable; semaphore and condition files are looked up in FILE's\n"
    "directory. Without options every line is listed (entry, comment, malformed),\n"
    "with each entry's fields, next run and command, and every warning.\n"
    "\n"
    "  --problems  only the malformed lines and the warnings, nothing for a good\n"
    "              schedule (not with --next or --at)\n"
    "  --next N    the next N runs of every entry, in the order the scheduler runs them\n"
    "              (-n N, --next=N)\n"
    "  --at TIME   a dry run of one scheduler run started at TIME: which\n"
    "              entries run, cycle by cycle, and what each line becomes;\n"
    "              nothing is run, created or written; TIME is \"YYYY-MM-DD HH:MM\",\n"
    "              \"D.M.YYYY HH:MM\" as in the schedule, or now\n"
    "  --json      the same report as JSON lines\n"
    "  --help      this text\n"
    "  --version   the version\n"
    "\n"
    "Exit status: 0 when every line is an entry, a comment or blank; 1 when a line is\n"
    "malformed; 2 for a usage error or a schedule that cannot be read.\n";

namespace {

// From `at`, between `least` and `most` digits: true with the value and
// `at` past them.
bool Digits(const std::string& s, size_t& at, size_t least, size_t most, int* value) {
  size_t n = 0;
  int v = 0;
  while (n < most && at + n < s.size() && s[at + n] >= '0' && s[at + n] <= '9') v = v * 10 + (s[at + n++] - '0');
  if (n < least) return false;
  at += n;
  *value = v;
  return true;
}

bool Next(const std::string& s, size_t& at, char c) { return at < s.size() && s[at++] == c; }

// Long options without a letter of their own.
enum { kVersion = 256, kJson, kAt, kProblems };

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
  size_t at = 0;
  // ISO 8601 as the JSON report gives it, or the schedule's own form.
  bool iso = s.find('-') != std::string::npos;
  bool date = iso ? Digits(s, at, 4, 4, &year) && Next(s, at, '-') && Digits(s, at, 2, 2, &month) &&
                        Next(s, at, '-') && Digits(s, at, 2, 2, &day)
                  : Digits(s, at, 1, 2, &day) && Next(s, at, '.') && Digits(s, at, 1, 2, &month) &&
                        Next(s, at, '.') && Digits(s, at, 4, 4, &year);
  if (!date || at >= s.size() || (s[at] != ' ' && !(iso && s[at] == 'T'))) return false;
  ++at;
  if (!Digits(s, at, iso ? 2 : 1, 2, &hour) || !Next(s, at, ':') || !Digits(s, at, 2, 2, &minute) || at != s.size())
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
      {"at", required_argument, nullptr, kAt},   {"problems", no_argument, nullptr, kProblems},
      {nullptr, 0, nullptr, 0},
  };
  // Windows's own "/?", alone, as --help; anywhere else it is a file name.
  if (argc == 2 && os::IsSystemHelpSwitch(argv[1])) {
    o->help = true;
    return true;
  }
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
      case kProblems:
        o->problems = true;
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
          *error = "--at wants a time as \"YYYY-MM-DD HH:MM\" or \"D.M.YYYY HH:MM\" (a real date, 24-hour clock) "
                   "or now, not '" + value + "'";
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
  if (o->problems && (o->next > 0 || o->dryRun)) {
    *error = std::string("--problems lists the problems of every line; it does not go with ") +
             (o->next > 0 ? "--next" : "--at");
    return false;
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
