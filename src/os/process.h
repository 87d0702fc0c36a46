// Programs, and the signals that stop a run. Every started program is a
// child process that inherits the environment and the current directory;
// nothing is printed. Standard output is flushed before any child starts,
// so a child's output never comes before lines printed earlier.
#pragma once

#include <string>
#include <vector>

#include "os/files.h"

namespace os {

// Windows: a process that the scheduler started as the watcher of a
// detached program (its own executable, marked in its environment) does
// only that, and never returns from here; the first thing main() does.
// POSIX: nothing (watchers are forked).
void RunWatcherIfOne();

enum class StartMode { Wait, Detached };

// How a waited program ended.
struct ProgramEnd {
  bool known = false;      // it ran, and its end was seen
  bool signalled = false;  // ended by the signal `value` (POSIX), else exited with the code `value`
  int value = 0;
};

// Starts the program `name` with argv exactly `words` (null-terminated,
// words[0] the name it sees as its own).
// Finding it: `name` relative to the current directory; then, with `search`
// and unless it begins with '/', each PATH directory in order. In each place
// the name itself, then with ".com", ".exe", ".cmd", ".bat": the first
// regular file that is executable (a ".cmd" or ".bat" need only be readable)
// is started. A ".cmd" or ".bat" is run by the interpreter as
// `interpreter -c "path words[1..]"`.
// Windows: the command line is words[0] (quoted when it holds a blank) and
// words[1..] joined by single blanks, unquoted; PATH is parted by ';'; a
// drive letter or a leading '\\' or '/' names one place only; in each place
// the name itself only when it has an extension, then with the four; the
// first file found is started, a ".cmd" or ".bat" as `interpreter /c path
// words[1..]`.
// Result: waited, the exit code (128 + signal for a killed child), and in
// *end (when given) how it ended; detached, the process id at once; -1 when
// nothing could be started. A waited program
// leads a process group of its own, to which the stop signals are passed on
// while it runs (CatchStopSignals); a detached one stays in this process's
// group and is never signalled.
int StartProgram(StartMode mode, const char* name, char* const* words, bool search, ProgramEnd* end = nullptr);

// What StartProgram would start for `name` and `words`, found as it finds
// it from the current directory; nothing is started. False when no file is
// found (or, for a ".cmd" or ".bat", no interpreter).
struct ProgramPlan {
  std::string found;              // the file the search found (a ".cmd" or ".bat" too)
  std::string started;            // the file started: `found`, or the interpreter that runs it
  std::vector<std::string> argv;  // POSIX: the argv it is given
  std::string commandLine;        // Windows: the command line it is given (also when
                                  // nothing is found, as a program would get it); POSIX: ""
};
bool PlanProgram(const char* name, char* const* words, bool search, ProgramPlan* plan);

// The command interpreter: COMSPEC when set, else /bin/sh (Windows:
// cmd.exe, which a start with search finds along PATH).
const char* Interpreter();

// What tells the interpreter that a command text follows: "-c" (Windows "/c").
const char* InterpreterSwitch();

// A program started in two steps, so that the process that is to run it can
// be named (by its id and start time, in a record that other processes
// judge) before it runs anything, and still holds its id until whatever its
// end stands for has been done.
struct HeldProgram {
  int pid = -1;                // the process that is to run the program
  bool watched = false;
  bool started = false;
  int watcher = -1;            // a watched program's watcher process
  Handle control = kNoHandle;  // ours: to let it go on, or give it up
};

// Makes the process that is to run the program `name` with argv `words`,
// held before it looks for the program; `name`, `words` and `file` are
// copied. Unwatched, it is a child of this process that leads a process
// group of its own, as a waited program does (StartProgram). Watched, it is the
// child of a watcher process of its own that outlives this one: once the
// program has ended, the watcher removes `file` if the file then holds
// exactly the bytes given to StartHeld, and ends. The watcher ignores
// SIGINT, SIGQUIT, SIGTERM and SIGHUP (signals from the terminal reach the
// program itself), holds none of this process's files, and is named
// "sched-watcher" where the system lets a process name itself. 0, or -1
// when no process could be made (*out then holds none).
int HoldProgram(const char* name, char* const* words, bool search, bool watched, const char* file, HeldProgram* out);

// Lets the held process find and start the program, as StartProgram finds
// it, in the current directory the process was made in.
// Unwatched: 0 once the program runs, -1 when it could not be found or
// started (its process has then ended and been collected).
// Watched: 0 at once; a program that cannot be started is not reported,
// and its watcher removes `file` at once. `record` (n bytes) is what the
// file must hold for the watcher to remove it.
int StartHeld(HeldProgram& held, const void* record, size_t n);

// Waits until the started, unwatched program has ended, and leaves its
// process uncollected, so its id names no other process until EndHeld.
// The stop signals are passed on to its process group meanwhile. How it
// ended (not known for a watched or unstarted one).
ProgramEnd WaitHeld(HeldProgram& held);

// A held process that was never started ends unstarted (with its watcher);
// an unwatched one that has ended is collected. A started, watched program
// is left to its watcher. *held then holds none.
void EndHeld(HeldProgram& held);

// Waits until some child has ended and collects it: its id; -1 at once
// when there is no child; 0 when a stop signal comes first.
int WaitAnyChild();

// Collects every child that has already ended, waiting for none, so that a
// detached program that ended leaves no zombie behind. Not while a held
// program's end is still uncollected (WaitHeld): its id must stay its own.
void CollectEndedChildren();

// From now on SIGINT, SIGQUIT, SIGTERM and SIGHUP no longer end the process:
// the first of them is noted for StopSignal(), and each is passed on to the
// waited-for program's process group while one runs (with a SIGCONT, so a
// stopped program acts on it). A signal that was ignored when the process
// started stays ignored, also in its children.
// Calling it again forgets the signal noted.
void CatchStopSignals();

// The first of those signals received since CatchStopSignals(), or 0.
int StopSignal();

}  // namespace os
