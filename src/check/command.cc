#include "check/command.h"

#include "action/dispatch.h"
#include "action/watcher.h"
#include "check/describe.h"
#include "os/process.h"

namespace {

std::string Refusal(const ActionPlan& plan) {
  std::string why;
  switch (plan.refusal) {
    case ActionPlan::NotRefused:
      break;
    case ActionPlan::DoesNotFit:
      why = "the command does not fit in " + std::to_string(kCommandSize - 1) +
            " characters once its %NAME% references are expanded";
      break;
    case ActionPlan::NoProgram:
      why = "the command has no word, so there is no program to start";
      break;
    case ActionPlan::WordsDoNotFit:
      why = "the words do not fit: at most " + std::to_string(kMostWords) + " words of " +
            std::to_string(kWordBufferSize) + " bytes in all, a terminator after each";
      break;
    case ActionPlan::TooManyForShell:
      why = "a watcher passes the shell at most " + std::to_string(kMostShellWatcherWords) +
            " words, and the command has more";
      break;
  }
  return why + " (\"Can't execute " + plan.named + "!\")";
}

}  // namespace

CommandShown ShowCommand(const ScheduleEntry& e) {
  CommandShown shown;
  if (e.mode == ModeExitCode) return shown;
  shown.runs = true;
  ActionPlan plan;
  PlanAction(e, &plan);
  switch (plan.kind) {
    case ActionPlan::Refused:
      shown.refused = Refusal(plan);
      break;
    case ActionPlan::Shell:
      shown.shell = true;
      shown.argv = {os::Interpreter(), os::InterpreterSwitch(), plan.shellText};
      break;
    case ActionPlan::Program:
      shown.argv.assign(plan.words, plan.words + plan.wordCount);
      break;
  }
  return shown;
}

std::string CommandLines(const ScheduleEntry& e) {
  CommandShown c = ShowCommand(e);
  if (!c.runs) return "";
  if (!c.refused.empty()) return "    runs       nothing: " + c.refused + "\n";
  if (c.shell) return "    runs       " + c.argv[0] + " " + c.argv[1] + " " + Quoted(c.argv[2]) + "\n";
  std::string out = "    runs       the program " + Quoted(c.argv[0]) + " with " +
                    Count(static_cast<int64_t>(c.argv.size()), "word", "words") + "\n";
  for (size_t i = 0; i < c.argv.size(); ++i) {
    std::string label = "word " + std::to_string(i + 1);
    out += "    " + label + std::string(11 - label.size(), ' ') + Quoted(c.argv[i]) + "\n";
  }
  return out;
}
