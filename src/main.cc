/*
 * Answers a lone help or version request on standard output, and otherwise hands the arguments to
 * RunScheduler, whose result becomes the exit status. Both paths end in the same FlushOut, since
 * text still held in the output buffer would be lost at exit.
 */
#include <string.h>

#include "cycle/cycle.h"
#include "os/console.h"
#include "os/environment.h"
#include "os/process.h"

namespace {

#ifdef _WIN32
#define HELP_SWITCHES "--help | /? | --version"
#else
#define HELP_SWITCHES "--help | --version"
#endif

const char kUsage[] =
    "usage: sched [LOGFILE]\n"
    "       sched " HELP_SWITCHES "\n"
    "\n"
    "Runs every due entry of events.shd, the schedule beside this executable, one\n"
    "per cycle, the most overdue first, moves each on to its next occurrence, and\n"
    "ends when nothing more is due. It works in its own directory: LOGFILE, when\n"
    "given, is appended to there with a stamped copy of each event and failure.\n"
    "Any other first argument is the log name (a log called --help is ./--help);\n"
    "further arguments are ignored. Check the schedule with sched-check; see\n"
    "sched(1) and events.shd(5).\n"
    "\n"
    "Exit status: 0 when nothing (more) is due; N after a '?N' entry; 255 when the\n"
    "schedule could not be opened, read or written.\n";

// The usage and the version only when asked for alone: the one argument
// is otherwise the log name, whatever it looks like, as it always was.
int Informational(int argc, char** argv) {
  // -1 sends main on to the scheduler: "sched --help x" has argc 3, so --help is the log name
  // there.
  if (argc != 2) return -1;
  const char* text = nullptr;
  if (strcmp(argv[1], "--help") == 0 || os::IsSystemHelpSwitch(argv[1])) text = kUsage;
  if (strcmp(argv[1], "--version") == 0) text = "sched " SCHED_VERSION "\n";
  if (!text) return -1;
  os::WriteOut(text, strlen(text));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  os::RunWatcherIfOne();
  // Must come before Informational, which compares argv: on Windows this replaces both the count
  // and the strings.
  os::Utf8Arguments(&argc, &argv);
  int code = Informational(argc, argv);
  if (code < 0) code = RunScheduler(argc, argv);
  os::FlushOut();
  return code;
}
