#include "check/entry_warnings.h"

#include <string.h>
#include <strings.h>

#include "check/command.h"
#include "check/describe.h"

namespace {

struct Adder {
  const CheckedLine& line;
  size_t index;
  std::vector<Warning>* out;
  // `at` is 0-based in the line as read.
  void operator()(int at, const char* code, const std::string& text) const {
    out->push_back(Warning{index, 1 + at, code, text});
  }
};

// Words people write for "none"; only nul is.
bool MeantAsNul(const char* word) {
  // The whole word must match, in any case: "NULL" does, "none.sem" does not.
  for (const char* w : {"none", "null", "-", "0"})
    if (strcasecmp(word, w) == 0) return true;
  return false;
}

// Digits with a ':' or '.' among them, or digits alone: what is left of a
// period or a time that a blank cut in two.
bool LooksLikeTime(const char* word) {
  // At least one digit is required, so "02:00" and "15" pass, while a lone ":" or an empty word
  // does not.
  bool digit = false;
  for (const char* p = word; *p; ++p) {
    if (*p >= '0' && *p <= '9') digit = true;
    else if (*p != ':' && *p != '.') return false;
  }
  return digit;
}

void NameWarnings(const Adder& add, int at, const char* which, const char* word) {
  std::string name = std::string("the ") + which + " " + Quoted(word);
  // This test comes first because "0" passes both: it gets only the nul-meant warning. The first
  // letter of `which` selects the wording, so callers pass "semaphore" or "condition".
  if (MeantAsNul(word)) {
    bool semaphore = which[0] == 's';
    add(at, "nul-meant",
        name + " is a file name: only nul (in any case) means no " + which +
            (semaphore ? ", so the entry takes a semaphore file of that name"
                       : ", so the entry is held back whenever a file of that name exists"));
  } else if (LooksLikeTime(word)) {
    add(at, "name-looks-like-time",
        name + " looks like a piece of the period or the time: a blank ends the period, and the words after it "
               "are read as the semaphore, the condition and the action");
  }
}

void DroppedWords(const Adder& add, const CheckedLine& line) {
  const ParseDetail& d = line.reading.detail;
  if (d.thirdWordColumn >= d.column) return;
  std::string dropped = line.text.substr(static_cast<size_t>(d.thirdWordColumn),
                                         static_cast<size_t>(d.column - d.thirdWordColumn));
  while (!dropped.empty() && IsBlank(dropped.back())) dropped.pop_back();
  add(d.thirdWordColumn, "dropped-word",
      Quoted(dropped) + " stands between the condition and the action, which begins at its mode character '" +
          line.entry().actionText[0] + "', and is dropped: the line is read with the semaphore " +
          Quoted(NameText(line.entry().semaphore)) + " and the condition " + Quoted(NameText(line.entry().condition)));
}

// The exit code as written: the caller sees only its low 8 bits.
void ExitCode(const Adder& add, const CheckedLine& line) {
  const ScheduleEntry& e = line.entry();
  const char* p = e.actionText + 1;
  while (IsBlank(*p)) ++p;
  std::string digits;
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    digits += *p;
    if (value <= 255) value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  const char* taken = e.exitCode == 0 ? ", which the caller cannot tell from a run with nothing due"
                      : e.exitCode == 255
                          ? ", which the caller takes for the scheduler's own failure (a schedule it could not read "
                            "or write)"
                          : "";
  std::string code = std::to_string(e.exitCode);
  int at = line.reading.detail.column;
  if (value > 255) {
    add(at, "exit-code-over-255",
        "?" + digits + ": only the low 8 bits of an exit code count, so the run ends with exit code " + code + taken);
  } else if (e.exitCode == 0 || e.exitCode == 255) {
    add(at, e.exitCode == 0 ? "exit-code-0" : "exit-code-255",
        "?" + digits + " ends the run with exit code " + code + taken);
  }
}

// What the cut leaves open for the shell to stumble on: '(' or a quote.
const char* LeftOpen(const std::string& command) {
  // For the action "!(a; b)" the command is "(a": `open` ends at 1 and the clause about '(' is
  // returned. Quotes count as open when their number is odd.
  long open = 0, doubles = 0, singles = 0;
  for (char c : command) {
    open += c == '(' ? 1 : c == ')' ? -1 : 0;
    doubles += c == '"';
    singles += c == '\'';
  }
  if (open > 0) return ", which leaves a '(' open: a syntax error";
  if (doubles % 2 || singles % 2) return ", which leaves a quote open: a syntax error";
  return "";
}

void CutAtComment(const Adder& add, const CheckedLine& line) {
  const std::string action = line.entry().actionText;
  size_t semicolon = action.find(';');
  if (semicolon == std::string::npos) return;
  std::string command = action.substr(1, semicolon - 1);
  add(line.reading.detail.column + static_cast<int>(semicolon), "comment-in-command",
      "the ';' ends the command: " + Quoted(action.substr(semicolon)) +
          " is a comment and does not run, the shell gets only " + Quoted(command) + LeftOpen(command) +
          "; join commands with && instead, or put them in a script");
}

// Also quotes that come in by %NAME% expansion: the words are looked at as
// the program gets them. A quoted program name is the scheduler's own.
void QuotedWords(const Adder& add, const CheckedLine& line, const CommandShown& c) {
  bool quoted = false;
  for (const std::string& w : c.argv) quoted = quoted || w.find_first_of("\"'") != std::string::npos;
  if (!quoted) return;
  const std::string action = line.entry().actionText;
  size_t from = action.find_first_not_of(" \t", 1);
  if (from != std::string::npos && action[from] == '"') from = action.find('"', from + 1) + 1;
  size_t quote = action.find_first_of("\"'", from);
  int at = line.reading.detail.column + (quote < action.find(';') ? static_cast<int>(quote) : 0);
  std::string words;
  for (const std::string& w : c.argv) words += (words.empty() ? "" : " ") + Quoted(w);
  add(at, "quote-in-words",
      "quotes do not group words here: no shell reads them, so the program gets " +
          Count(static_cast<int64_t>(c.argv.size()), "word", "words") + ", quotes and all: " + words +
          " (use '!' or '&' to go through the shell)");
}

// Windows: the program's C runtime reads the quotes, but in the command line
// the scheduler makes, each run of blanks between words is one blank, also
// inside quotes.
void JoinedBlanks(const Adder& add, const CheckedLine& line, const CommandShown& c) {
  if (c.split.empty() || SplitCommandLine(c.text) == c.split) return;
  std::string words;
  for (const std::string& w : c.split) words += (words.empty() ? "" : " ") + Quoted(w);
  add(line.reading.detail.column, "blanks-joined",
      "the scheduler parts the command at blanks and joins its words with single blanks, also inside quotes: the "
      "command line is " + Quoted(c.commandLine) + ", so the program gets " +
          Count(static_cast<int64_t>(c.split.size()), "word", "words") + ": " + words);
}

}  // namespace

void EntryWarnings(const CheckedLine& line, size_t index, std::vector<Warning>* out) {
  Adder add{line, index, out};
  const ScheduleEntry& e = line.entry();
  const ParseDetail& d = line.reading.detail;
  // The words as written: "nul" stands for an empty name.
  if (e.semaphore[0]) NameWarnings(add, d.semaphoreColumn, "semaphore", e.semaphore);
  if (e.condition[0]) NameWarnings(add, d.conditionColumn, "condition", e.condition);
  DroppedWords(add, line);
  switch (e.mode) {
    case ModeExitCode: ExitCode(add, line); break;
    case ModeShellWait:
    case ModeShellDetached: CutAtComment(add, line); break;
    case ModeProgramWait:
    case ModeProgramDetached: {
      // Where programs get a command line, their C runtime reads the quotes.
      CommandShown c = ShowCommand(e, false);  // its words, not where it is found
      if (c.commandLine.empty()) QuotedWords(add, line, c);
      else JoinedBlanks(add, line, c);
      break;
    }
  }
}
