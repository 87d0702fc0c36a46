#include "check/command.h"

#include "action/dispatch.h"
#include "check/describe.h"

namespace {

std::string Refusal(const Launch& launch) {
  std::string why;
  switch (launch.refusal) {
    case Launch::NotRefused:
      break;
    case Launch::DoesNotFit:
      why = "the command does not fit in " + std::to_string(kCommandSize - 1) +
            " characters once its %NAME% references are expanded";
      break;
    case Launch::NoProgram:
      why = "the command has no word, so there is no program to start";
      break;
    case Launch::WordsDoNotFit:
      why = "the words do not fit: at most " + std::to_string(kMostWords) + " words of " +
            std::to_string(kWordBufferSize) + " bytes in all, a terminator after each";
      break;
  }
  return why + " (\"Can't execute " + launch.failure + "!\")";
}

}  // namespace

CommandShown ShowCommand(const ScheduleEntry& e) {
  CommandShown shown;
  if (e.mode == ModeExitCode) return shown;
  shown.runs = true;
  Launch launch;
  if (!PrepareLaunch(e, &launch)) {
    shown.refused = Refusal(launch);
    return shown;
  }
  shown.shell = e.mode == ModeShellWait || e.mode == ModeShellDetached;
  for (char* const* w = launch.argv; *w; ++w) shown.argv.emplace_back(*w);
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
