/*
 * Shows what an entry would start without starting it. ShowCommand lets the dispatch's own
 * PrepareLaunch do the cutting and expanding, copies the outcome into a CommandShown and, for the
 * two program modes, adds what os::PlanProgram finds. CommandLines turns that structure into
 * report text, with a refusal in place of the command when nothing can start. SplitCommandLine
 * works on its text alone.
 */
#include "check/command.h"

#include "action/dispatch.h"
#include "check/describe.h"
#include "os/process.h"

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
    case Launch::OpenQuote:
      why = "the program's name begins with a quote that is never closed";
      break;
    case Launch::WordsDoNotFit:
      why = "the words do not fit: at most " + std::to_string(kMostWords) + " words of " +
            std::to_string(kWordBufferSize) + " bytes in all, a terminator after each";
      break;
  }
  return why + " (\"Can't execute " + launch.failure + "!\")";
}

// Looks at the last four bytes only and folds just A to Z, so X.CMD counts whatever the locale.
bool IsBatch(const std::string& file) {
  if (file.size() < 4) return false;
  std::string ext = file.substr(file.size() - 4);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".cmd" || ext == ".bat";
}

// Copies the plan even when the search fails: FoundLine needs a file name without `found` to tell
// a missing interpreter from a missing program.
void FindProgram(const Launch& launch, bool find, CommandShown* shown) {
  os::ProgramPlan plan;
  shown->found = os::PlanProgram(launch.program, launch.argv, launch.search && find, &plan);
  shown->file = plan.found;
  shown->started = plan.started;
  shown->startedArgv = plan.argv;
  shown->commandLine = plan.commandLine;
  if (!shown->commandLine.empty() && !(shown->found && IsBatch(shown->file)))
    shown->split = SplitCommandLine(shown->commandLine);
}

// Where the program is found, and for a .cmd or .bat what runs it.
std::string FoundLine(const CommandShown& c) {
  // This case must be tested before the plain !c.found below, which would otherwise report that no
  // file was found.
  if (!c.found && !c.file.empty())
    return "    found      " + c.file + ", but no command interpreter to run it (COMSPEC, else along PATH), so the "
           "run reports \"Can't execute " + c.failure + "!\"\n";
  if (!c.found)
    return "    found      nothing: the search (the name as written, then with .com, .exe, .cmd or .bat; in the "
           "scheduler's directory, then along PATH unless the name says where) finds no file, so the run reports "
           "\"Can't execute " + c.failure + "!\"\n";
  std::string out = "    found      " + c.file;
  if (c.started == c.file) return out + "\n";
  if (!c.commandLine.empty()) return out + ", run by " + c.started + " with the command line " + Quoted(c.commandLine) + "\n";
  std::string argv;
  // Starts at 1 because c.started already stands for the first word. Only the last word is quoted:
  // sh, -c, x y gives -c 'x y'.
  for (size_t i = 1; i < c.startedArgv.size(); ++i) argv += " " + (i + 1 == c.startedArgv.size() ? Quoted(c.startedArgv[i]) : c.startedArgv[i]);
  return out + ", run by " + c.started + argv + "\n";
}

std::string WordLines(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string label = "word " + std::to_string(i + 1);
    // Pads the label to 11 columns, the width of "runs" and its blanks: "word 1" gets five, "word
    // 10" four. A longer label still gets one.
    out += "    " + label + std::string(label.size() < 11 ? 11 - label.size() : 1, ' ') + Quoted(words[i]) + "\n";
  }
  return out;
}

std::string ProgramLines(const CommandShown& c) {
  if (c.commandLine.empty()) {
    return "    runs       the program " + Quoted(c.argv[0]) + " with " +
           Count(static_cast<int64_t>(c.argv.size()), "word", "words") + "\n" + WordLines(c.argv) + FoundLine(c);
  }
  std::string out = "    runs       the program " + Quoted(c.argv[0]) + " with the command line " +
                    Quoted(c.commandLine) + "\n" + FoundLine(c);
  if (c.split.empty()) return out;
  return out + "    split      " + Count(static_cast<int64_t>(c.split.size()), "word", "words") +
         ", as a program's C runtime splits the command line:\n" + WordLines(c.split);
}

}  // namespace

CommandShown ShowCommand(const ScheduleEntry& e, bool find) {
  CommandShown shown;
  if (e.mode == ModeExitCode) return shown;
  shown.runs = true;
  Launch launch;
  if (!PrepareLaunch(e, &launch)) {
    // `runs` stays true and argv empty here, which sets a refusal apart from the '?' entry
    // returned above.
    shown.refused = Refusal(launch);
    return shown;
  }
  shown.shell = e.mode == ModeShellWait || e.mode == ModeShellDetached;
  // The list ends at a null pointer. The words are copied into strings because `launch` is gone
  // once this returns.
  for (char* const* w = launch.argv; *w; ++w) shown.argv.emplace_back(*w);
  shown.text = launch.command;
  if (!shown.shell) {
    shown.failure = launch.program;
    FindProgram(launch, find, &shown);
  }
  return shown;
}

std::string CommandLines(const ScheduleEntry& e) {
  CommandShown c = ShowCommand(e);
  if (!c.runs) return "";
  // Must come before the lines below, which index argv: a refused command has none.
  if (!c.refused.empty()) return "    runs       nothing: " + c.refused + "\n";
  if (c.shell) return "    runs       " + c.argv[0] + " " + c.argv[1] + " " + Quoted(c.argv[2]) + "\n";
  return ProgramLines(c);
}

// The result has at least one word: an empty line gives a single empty name.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0, n = line.size();
  auto blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
  // The program's name: quotes group, backslashes are its own.
  std::string word;
  for (bool quoted = false; i < n && (quoted || !blank(i)); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else word += line[i];
  }
  words.push_back(word);
  for (;;) {
    while (i < n && blank(i)) ++i;
    // Blanks at the end add no word, while a pair of quotes does, since the push after the inner
    // loop takes empty words too.
    if (i >= n) break;
    word.clear();
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      // Backslashes are counted first because their meaning depends on what follows. Three before
      // a quote give 3 / 2 = 1 backslash, and the odd one makes the quote literal.
      size_t backslashes = 0;
      while (i < n && line[i] == '\\') ++backslashes, ++i;
      if (i < n && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          // The run stays open: in "a""b" the second quote adds one quote character, the third is
          // skipped, and b is still inside.
          word += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      word.append(backslashes, '\\');
      if (i < n && (quoted || !blank(i))) word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}
