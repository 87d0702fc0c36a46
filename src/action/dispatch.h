// Carries out a chosen entry's action ('!', '@', '&', '^'; never '?').
#pragma once

#include <cstddef>

#include "action/semaphore.h"
#include "report/report.h"
#include "schedule/entry.h"

constexpr size_t kCommandSize = 256;  // at most 255 characters
constexpr int kMostWords = 63;
constexpr size_t kWordBufferSize = 200;  // the words with their terminators

// The command text: the action text without its mode character, cut at its
// first ';', read in the system's code page when `codePage`, expanded twice.
// False when it would not fit.
bool PrepareCommand(const char* actionText, bool codePage, char* command);

// Splits at blanks (space, tab) into words stored one after another in
// `buffer`, listed in `words` with a null entry after the last. A first word
// that begins with '"' runs to the next '"' and is stored without the quotes,
// so a program path may hold blanks ("C:\Program Files\x.exe"); the other
// words are split at blanks alone, quotes and all. The number of words; -1
// when there are more than `most` or they need more than kWordBufferSize
// bytes; kOpenQuote when the first word's quote is never closed.
constexpr int kOpenQuote = -2;
int SplitWords(const char* command, char* buffer, char** words, int most);

// What an action starts, worked out from its entry alone, so that the same
// is known when its semaphore is taken and when it runs. Not to be copied:
// the pointers point into its own buffers.
struct Launch {
  // Why an action cannot be started at all.
  enum Refusal {
    NotRefused,
    DoesNotFit,       // the command is longer than 255 characters once expanded
    NoProgram,        // the command has no word
    WordsDoNotFit,    // more than kMostWords words, or over kWordBufferSize bytes
    OpenQuote,        // the program's opening quote has no closing one
  };
  Refusal refusal = NotRefused;
  const char* program = nullptr;
  char* const* argv = nullptr;
  bool search = true;
  bool wait = false;
  bool watched = false;        // detached with a semaphore, which its watcher releases
  const char* failure = "";    // what a failed start is reported with; nullptr: not reported

  char command[kCommandSize];
  char buffer[kWordBufferSize];
  char* words[kMostWords + 1];
  char* shellWords[4];
};

// False when the action cannot be started at all (a command that does not
// fit once expanded, too many or too long words, a program name whose quote
// is not closed); `refusal` says why and
// `failure` names it then. Also what sched-check shows an entry will run.
bool PrepareLaunch(const ScheduleEntry& entry, Launch* launch);

// Starts the action as its mode asks and reports a start that failed, and a
// waited action that ended with an exit code other than 0 or by a signal.
// Returns when a waited action has ended or a detached one has been started;
// the current directory may then be another (a command can change it). An
// action whose semaphore was taken is started in the process the
// semaphore's record names; the semaphore is left for the caller to release
// (ReleaseSemaphore), which does nothing once a watcher has it.
void RunAction(const ScheduleEntry& entry, const ReportContext& report, TakenSemaphore& semaphore);
