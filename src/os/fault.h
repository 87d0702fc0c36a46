// Fault injection for the os layer: a test makes the N-th call to one
// operation fail, once or from then on, with a chosen error number, or makes
// a read or write come up short. Every operation in os/ asks Check() first,
// so each failure path of a cycle can be reached by looping over N.
#pragma once

namespace os {

enum class Op : int {
  Open,     // OpenExisting, OpenLog, LockDirectory
  Create,   // CreateExclusive, CreateWhole
  Read,     // ReadBytes
  Write,    // WriteBytes, WriteText
  Sync,     // SyncFile, SyncDirectory
  Close,    // CloseFile
  Stat,     // Exists, AnyMatch without wildcards, FileInfo
  List,     // AnyMatch with wildcards
  Remove,   // RemoveFile
  Rename,   // RenameNoReplace, ReplaceFile
  Link,     // the link step of RenameNoReplace's fallback
  Chdir,    // SetDirectory
  Spawn,    // StartProgram
  Thread,   // StartThread
  kCount
};

// Returned by Check() for a call that must come up short (Read and Write).
constexpr int kShortCall = -1;

// The N-th call (1-based, counted from this call) to `op` fails with `error`;
// with `persistent` every call from the N-th on fails.
void FailCall(Op op, int nth, int error, bool persistent = false);
// The N-th call to Read or Write moves fewer bytes than asked (half, at least
// one fewer); with `persistent` every call from then on.
void ShortenCall(Op op, int nth, bool persistent = false);
// Removes every planned fault and sets every call count to 0.
void ClearFaults();
// Calls made to `op` since the last ClearFaults().
int CallsSeen(Op op);

namespace fault {
// For the os layer only: counts the call and returns 0 when it may proceed,
// kShortCall when it must come up short, else the errno to fail with.
int Check(Op op);
}  // namespace fault

}  // namespace os
