#include "action/dispatch.h"

#include <string.h>

#include "action/expand.h"
#include "os/environment.h"
#include "os/process.h"
#include "report/report.h"

namespace {

void ShellLaunch(Launch* l, const char* text) {
  const char* shell = os::Interpreter();
  l->shellWords[0] = const_cast<char*>(shell);
  l->shellWords[1] = const_cast<char*>(os::InterpreterSwitch());
  l->shellWords[2] = const_cast<char*>(text);
  l->shellWords[3] = nullptr;
  l->program = shell;
  l->argv = l->shellWords;
}

}  // namespace

bool PrepareCommand(const char* actionText, bool codePage, char* command) {
  size_t n = strcspn(actionText + 1, ";");
  memcpy(command, actionText + 1, n);
  command[n] = '\0';
  // Read so before the expansion brings in values, which are UTF-8 already.
  if (codePage) {
    char text[kActionTextSize];
    memcpy(text, command, n + 1);
    if (!os::CodePageToUtf8(text, command, kCommandSize)) {
      memcpy(command, text, n + 1);
      return false;
    }
  }
  return ExpandEnvironment(command, kCommandSize) && ExpandEnvironment(command, kCommandSize);
}

int SplitWords(const char* command, char* buffer, char** words, int most) {
  int count = 0;
  size_t used = 0;
  for (const char* p = command; *p;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    const char* word = p;
    size_t len;
    if (count == 0 && *p == '"') {
      const char* close = strchr(p + 1, '"');
      if (!close) return kOpenQuote;
      word = p + 1;
      len = static_cast<size_t>(close - word);
      p = close + 1;
    } else {
      len = strcspn(p, " \t");
      p += len;
    }
    if (count == most || used + len + 1 > kWordBufferSize) return -1;
    memcpy(buffer + used, word, len);
    buffer[used + len] = '\0';
    words[count++] = buffer + used;
    used += len + 1;
  }
  words[count] = nullptr;
  return count;
}

bool PrepareLaunch(const ScheduleEntry& entry, Launch* l) {
  if (!PrepareCommand(entry.actionText, entry.codePage, l->command)) {
    l->refusal = Launch::DoesNotFit;
    l->failure = l->command;  // a cut command would be another one
    return false;
  }
  bool semaphore = entry.semaphore[0] != '\0';
  switch (entry.mode) {
    case ModeShellWait:
      ShellLaunch(l, l->command);
      l->wait = true;
      l->failure = nullptr;  // the interpreter's failure to start is silent
      return true;
    case ModeShellDetached:
      if (!semaphore) {
        // No search: the interpreter is taken as named.
        ShellLaunch(l, l->command);
        l->search = false;
        l->failure = l->command;
        return true;
      }
      // The same text as without a semaphore: only who waits for it differs.
      ShellLaunch(l, l->command);
      l->watched = true;
      l->failure = nullptr;
      return true;
    default: {
      int count = SplitWords(l->command, l->buffer, l->words, kMostWords);
      if (count > 0 && l->words[0][0] == '\0') count = 0;  // "": no program either
      if (count <= 0) {
        // Too many or too long words are not run cut: a cut command is another one.
        l->refusal = count == 0 ? Launch::NoProgram : count == kOpenQuote ? Launch::OpenQuote : Launch::WordsDoNotFit;
        l->failure = count == 0 ? "" : l->command;
        return false;
      }
      l->program = l->words[0];
      l->argv = l->words;
      l->wait = entry.mode == ModeProgramWait;
      l->watched = entry.mode == ModeProgramDetached && semaphore;
      // A watched program that cannot start is silent: its watcher gives the semaphore up.
      l->failure = l->watched ? nullptr : l->words[0];
      return true;
    }
  }
}

void RunAction(const ScheduleEntry& entry, const ReportContext& report, TakenSemaphore& semaphore) {
  Launch launch;
  if (!PrepareLaunch(entry, &launch)) {
    ReportCantExecute(report, launch.failure);
    return;
  }
  bool started;
  os::ProgramEnd end;
  if (semaphore.program.pid > 0) {
    started = os::StartHeld(semaphore.program, semaphore.record, static_cast<size_t>(semaphore.length)) == 0;
    if (started && launch.wait) end = os::WaitHeld(semaphore.program);
  } else if (launch.wait) {
    started = os::StartProgram(os::StartMode::Wait, launch.program, launch.argv, launch.search, &end) != -1;
  } else {
    started = os::StartProgram(os::StartMode::Detached, launch.program, launch.argv, launch.search) != -1;
  }
  if (!started && launch.failure) ReportCantExecute(report, launch.failure);
  // A waited action that failed is told after its output; a success adds
  // nothing. A detached one's end is not waited for, so not told.
  if (started && end.known && (end.signalled || end.value != 0))
    ReportActionEnded(report, entry.actionText, end.signalled, end.value);
}
