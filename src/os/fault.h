// Fault injection for the os layer: a test makes the N-th call to one
// operation fail, once or from then on, with a chosen error number, or makes
// a read or write come up short (os/test_hooks.h). Every operation in os/
// asks Check() first, so each failure path of a cycle can be reached by
// looping over N.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

enum class Op : int {
  Open,     // OpenExisting, OpenLog, LockDirectory
  Create,   // CreateExclusive, CreateWhole, PrepareFile
  Read,     // ReadBytes
  Write,    // WriteBytes, WriteText
  Sync,     // SyncFile, SyncDirectory
  Close,    // CloseFile
  Stat,     // Exists, AnyMatch without wildcards, FileInfo, StatusOf, ReadLink
  List,     // AnyMatch with wildcards
  Remove,   // RemoveFile
  Rename,   // RenameNoReplace, ReplaceFile
  Link,     // the link steps of RenameNoReplace's fallback and CreateWhole's, NamePrepared
  Chdir,    // SetDirectory
  Spawn,    // StartProgram, HoldProgram
  kCount
};

// Returned by Check() for a call that must come up short (Read and Write).
constexpr int kShortCall = -1;

// The faults a test plans, and its journal of changes: os/test_hooks.h.

// One change to the files, as a test's journal records it, in the order the
// calls were made: what a power loss keeps depends on that order and on
// which changes were flushed.
struct FileEvent {
  enum Kind {
    Create,         // `name` made empty (or found, for a log) and opened as `handle`
    Open,           // an existing `name` opened for writing as `handle`
    CreateWhole,    // `name` made holding `bytes`, flushed before it had the name when `flushed`
    Write,          // `bytes` written at the handle's position (at the end, for a log)
    Sync,           // the handle's file flushed to the disk
    Close,          // the handle closed
    Rename,         // `name` given the name `to`, replacing any file of that name
    Link,           // `to` made a second name of the file `name`
    Remove,         // the name `name` removed
    SyncDirectory,  // the directory `name` flushed: the names in it as they are now
    Unnamed,        // a file with no name yet made empty and opened as `handle`
    Named,          // the file of `handle` given the name `name`
  };
  Kind kind;
  int handle = -1;
  std::string name, to, bytes;
  bool append = false;   // Create, Open: every write goes to the end
  bool flushed = false;  // CreateWhole
};

namespace fault {
// For the os layer only: notes a change when a journal is kept.
bool Journaling();
void Note(FileEvent event);

// For the os layer only: counts the call and returns 0 when it may proceed,
// kShortCall when it must come up short, else the errno to fail with.
int Check(Op op);
// For the os layer only: counts a start the system failed.
void NoteStartFailed();
}  // namespace fault

}  // namespace os
