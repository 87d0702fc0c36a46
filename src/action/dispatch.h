// Carries out a chosen entry's action ('!', '@', '&', '^'; never '?').
#pragma once

#include <cstddef>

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

// Starts the action as its mode asks and reports a start that failed.
// Returns when a waited action has ended or a detached one has been started;
// the current directory may then be another (a command can change it). The
// semaphore of a waited action is left for the caller to release.
void RunAction(const ScheduleEntry& entry, const ReportContext& report);
