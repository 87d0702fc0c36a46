#include "action/dispatch.h"

#include <string.h>

#include "action/expand.h"
#include "action/watcher.h"
#include "os/process.h"
#include "report/report.h"

namespace {

void Refuse(ActionPlan* plan, ActionPlan::Refusal why, const char* named) {
  plan->kind = ActionPlan::Refused;
  plan->refusal = why;
  plan->named = named;
}

// No search: the interpreter is taken as named.
bool StartDetachedShell(const char* command) {
  const char* shell = os::Interpreter();
  char* argv[] = {const_cast<char*>(shell), const_cast<char*>(os::InterpreterSwitch()), const_cast<char*>(command),
                  nullptr};
  return os::StartProgram(os::StartMode::Detached, shell, argv, false) != -1;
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

void PlanAction(const ScheduleEntry& entry, ActionPlan* plan) {
  bool shell = entry.mode == ModeShellWait || entry.mode == ModeShellDetached;
  plan->watched = (entry.mode == ModeShellDetached || entry.mode == ModeProgramDetached) && entry.semaphore[0] != '\0';
  // A command that would not fit, or too many or too long words, is not
  // run cut: a cut command is another one.
  if (!PrepareCommand(entry.actionText, plan->command)) return Refuse(plan, ActionPlan::DoesNotFit, plan->command);
  if (shell) {
    if (!plan->watched) plan->shellText = plan->command;
    else if (!ShellWatcherText(plan->command, &plan->shellText))
      return Refuse(plan, ActionPlan::TooManyForShell, plan->command);
    plan->kind = ActionPlan::Shell;
    return;
  }
  int count = SplitWords(plan->command, plan->wordBuffer, plan->words, kMostWords);
  if (count == 0) return Refuse(plan, ActionPlan::NoProgram, "");
  if (count < 0) return Refuse(plan, ActionPlan::WordsDoNotFit, plan->command);
  plan->kind = ActionPlan::Program;
  plan->wordCount = count;
}

void RunAction(const ScheduleEntry& entry, const ReportContext& report) {
  ActionPlan plan;
  PlanAction(entry, &plan);
  bool started = false;
  const char* named = plan.named;
  if (plan.kind == ActionPlan::Shell) {
    named = plan.command;
    if (entry.mode == ModeShellWait) {
      os::RunCommand(plan.command);  // its result is not looked at, nor a failed start
      started = true;
    } else if (plan.watched) {
      started = StartWatcher(ShellWatcher, plan.command, entry.semaphore);
    } else {
      started = StartDetachedShell(plan.command);
    }
  } else if (plan.kind == ActionPlan::Program) {
    // The name a failed start is reported with: the first word.
    named = plan.words[0];
    if (plan.watched) {
      started = StartWatcher(ProgramWatcher, plan.command, entry.semaphore);
    } else {
      os::StartMode mode = entry.mode == ModeProgramWait ? os::StartMode::Wait : os::StartMode::Detached;
      started = os::StartProgram(mode, plan.words[0], plan.words, true) != -1;
    }
  }
  if (!started) ReportCantExecute(report, named);
}
