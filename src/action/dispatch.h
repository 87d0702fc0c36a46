// Carries out a chosen entry's action ('!', '@', '&', '^'; never '?').
#pragma once

#include <cstddef>
#include <string>

#include "report/report.h"
#include "schedule/entry.h"

constexpr size_t kCommandSize = 256;  // at most 255 characters
constexpr int kMostWords = 63;
constexpr size_t kWordBufferSize = 200;  // the words with their terminators

// The command text: the action text without its mode character, cut at its
// first ';', expanded twice. False when an expansion would not fit.
bool PrepareCommand(const char* actionText, char* command);

// Splits at blanks (space, tab) into words stored one after another in
// `buffer`, listed in `words` with a null entry after the last. The number
// of words, or -1 when there are more than `most` or they need more than
// kWordBufferSize bytes.
int SplitWords(const char* command, char* buffer, char** words, int most);

// How RunAction starts an entry's action ('!', '@', '&', '^'), worked out
// from the entry and the environment before anything is started, so that
// a checker can show what will run. Not copyable: `words` point into it.
struct ActionPlan {
  enum Kind {
    Refused,  // nothing is started: "Can't execute <named>!"
    Shell,    // the interpreter (os::Interpreter) with its switch and `shellText`
    Program,  // the program words[0], searched for, with `words` as its argv
  };
  enum Refusal {
    NotRefused,
    DoesNotFit,      // the command is longer than 255 characters once expanded
    NoProgram,       // the command has no word
    WordsDoNotFit,   // more than kMostWords words, or over kWordBufferSize bytes
    TooManyForShell, // a shell watcher's more than kMostShellWatcherWords words
  };
  Kind kind = Refused;
  Refusal refusal = NotRefused;
  bool watched = false;             // detached with a semaphore: a completion watcher starts it
  char command[kCommandSize] = {};  // the prepared command text, as far as it got
  const char* named = "";           // Refused: the name reported
  std::string shellText;            // Shell
  char wordBuffer[kWordBufferSize] = {};
  char* words[kMostWords + 1] = {};  // Program: null after the last
  int wordCount = 0;

  ActionPlan() = default;
  ActionPlan(const ActionPlan&) = delete;
  ActionPlan& operator=(const ActionPlan&) = delete;
};

void PlanAction(const ScheduleEntry& entry, ActionPlan* plan);

// Starts the action as its mode asks and reports a start that failed.
// Returns when a waited action has ended or a detached one has been started;
// the current directory may then be another (a command can change it). The
// semaphore of a waited action is left for the caller to release.
void RunAction(const ScheduleEntry& entry, const ReportContext& report);
