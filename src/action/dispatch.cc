#include "action/dispatch.h"

#include <string.h>

#include "action/expand.h"
#include "action/watcher.h"
#include "os/process.h"
#include "report/report.h"

namespace {

int CountWords(const char* text) {
  int count = 0;
  for (const char* p = text; *p;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    ++count;
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  return count;
}

// The name a failed start is reported with: the first word, or the command.
void StartProgramAction(const ScheduleEntry& entry, const ReportContext& report, const char* command) {
  char buffer[kWordBufferSize];
  char* words[kMostWords + 1];
  int count = SplitWords(command, buffer, words, kMostWords);
  if (count <= 0) {
    // Too many or too long words are not run cut: a cut command is another one.
    ReportCantExecute(report, count == 0 ? "" : command);
    return;
  }
  bool started;
  if (entry.mode == ModeProgramWait) {
    started = os::StartProgram(os::StartMode::Wait, words[0], words, true) != -1;
  } else if (entry.semaphore[0] == '\0') {
    started = os::StartProgram(os::StartMode::Detached, words[0], words, true) != -1;
  } else {
    started = StartWatcher(ProgramWatcher, command, entry.semaphore);
  }
  if (!started) ReportCantExecute(report, words[0]);
}

void StartShellDetached(const ScheduleEntry& entry, const ReportContext& report, const char* command) {
  bool started;
  if (entry.semaphore[0] == '\0') {
    // No search: the interpreter is taken as named.
    const char* shell = os::Interpreter();
    char* argv[] = {const_cast<char*>(shell), const_cast<char*>(os::InterpreterSwitch()), const_cast<char*>(command),
                    nullptr};
    started = os::StartProgram(os::StartMode::Detached, shell, argv, false) != -1;
  } else {
    started = CountWords(command) <= kMostShellWatcherWords && StartWatcher(ShellWatcher, command, entry.semaphore);
  }
  if (!started) ReportCantExecute(report, command);
}

}  // namespace

bool PrepareCommand(const char* actionText, char* command) {
  size_t n = strcspn(actionText + 1, ";");
  memcpy(command, actionText + 1, n);
  command[n] = '\0';
  return ExpandEnvironment(command, kCommandSize) && ExpandEnvironment(command, kCommandSize);
}

int SplitWords(const char* command, char* buffer, char** words, int most) {
  int count = 0;
  size_t used = 0;
  for (const char* p = command; *p;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    size_t len = strcspn(p, " \t");
    if (count == most || used + len + 1 > kWordBufferSize) return -1;
    memcpy(buffer + used, p, len);
    buffer[used + len] = '\0';
    words[count++] = buffer + used;
    used += len + 1;
    p += len;
  }
  words[count] = nullptr;
  return count;
}

void RunAction(const ScheduleEntry& entry, const ReportContext& report) {
  char command[kCommandSize];
  if (!PrepareCommand(entry.actionText, command)) {
    ReportCantExecute(report, command);
  } else if (entry.mode == ModeShellWait) {
    os::RunCommand(command);  // its result is not looked at
  } else if (entry.mode == ModeShellDetached) {
    StartShellDetached(entry, report, command);
  } else {
    StartProgramAction(entry, report, command);
  }
}
