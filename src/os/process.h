// Programs and threads. Every started program is a child process that
// inherits the environment and the current directory; nothing is printed.
#pragma once

namespace os {

enum class StartMode { Wait, Detached };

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
// Result: waited, the exit code (128 + signal for a killed child); detached,
// the process id at once; -1 when nothing could be started.
int StartProgram(StartMode mode, const char* name, char* const* words, bool search);

// The command interpreter: COMSPEC when set, else /bin/sh (Windows:
// cmd.exe, which a start with search finds along PATH).
const char* Interpreter();

// What tells the interpreter that a command text follows: "-c" (Windows "/c").
const char* InterpreterSwitch();

// `interpreter -c text`, waited for: its exit code, or -1.
int RunCommand(const char* text);

// Waits for that child: its id, or -1 when it ended abnormally or is no
// pending child (-1 returns at once).
int WaitChild(int pid);

// Waits until some child has ended but leaves it uncollected, so whoever
// waits for that very child still can: its id, or -1 at once when there is
// no child.
int WaitForEndedChild();

// Runs routine(arg) on a new detached thread: 0, or -1 when it cannot start.
int StartThread(void* (*routine)(void*), void* arg);

}  // namespace os
