// Who holds a file that stands for a running process: the commit lock and
// the semaphores. The file carries a record of its holder (machine, boot,
// process id and start time, and an end marker, so that a reader on another
// machine that sees it empty or short knows it is not whole yet), and a
// scheduler that meets the file judges from it whether the holder still
// runs.
#pragma once

#include <cstdint>

// What a record says its file stands for.
enum class RecordKind {
  None,       // no whole record: empty, cut short, made by hand or by another program
  Lock,       // the commit lock
  Semaphore,  // a semaphore, released when its holder ends
  Caller,     // a '?' entry's semaphore, left for whoever called the scheduler
};

constexpr int kRecordSize = 512;

struct Holder {
  RecordKind kind = RecordKind::None;
  char host[256] = {};
  char boot[64] = {};
  unsigned pid = 0;
  unsigned long long start = 0;  // the process's start time; 0 where the system cannot say
};

// The record naming process `pid` of this machine, in this boot, as holding
// a file of `kind`; `out` has `size` bytes. Its length.
int FormatRecord(RecordKind kind, unsigned pid, char* out, int size);

// What a file's content says: kind None unless it is one whole record.
Holder ParseRecord(const char* text, int length);

// A record as read from its file.
struct RecordFile {
  int length = -1;         // bytes read into `out`; -1 (errno set) when it cannot be opened or read
  bool untrusted = false;  // read as empty: see ReadRecordFile
  unsigned owner = 0;      // the untrusted file's (or link's) owner
};

// At most size - 1 bytes of the file `name`, then a NUL. A scheduler run as
// root trusts no record that another user could have written: a file by
// that name owned by another user, or a symbolic link, reads as empty (as a
// file with no record, which is never broken for its holder nor waited on
// for one), with `untrusted` set.
RecordFile ReadRecordFile(const char* name, char* out, int size);

// The file `name`, just taken with `record` (`length` bytes), reads as
// another's whole record: the name was taken twice at once. Some clients
// let an exclusive create or a rename that never replaces succeed on two
// machines together (smbnetfs, across mounts); the other then holds the
// name. A file that reads as empty, cut short or ours is ours: a network
// file system may show a record late.
bool HeldByAnother(const char* name, const char* record, int length);

enum class HolderState {
  Alive,    // on this machine, in this boot, and it has not ended (or ended, not yet collected by its parent)
  Gone,     // on this machine, and it no longer runs: ended, its id now another process's, or an earlier boot
  Unknown,  // no whole record, or another machine's process
};

HolderState Judge(const Holder& holder);

// Removes the file `name` if it still holds exactly `record`: another
// breaker may have been quicker, and the name taken afresh since. Breakers
// take turns through a lock on the file's directory, waited for until
// `deadline` (os::MonotonicMilliseconds) or a stop signal: a turn not had
// by then breaks nothing. True when no file of that record is left.
bool BreakStale(const char* name, const char* record, int64_t deadline);

// How long a breaker waits for its turn at most, counted from when it
// found the file stale: as long as a commit waits for its lock.
constexpr int kTurnMilliseconds = 30000;
