// The process's environment, identity and location.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os {

// The value of the first environment entry whose name equals `name`, ASCII
// letter case ignored; nullptr when there is none. A variable set to empty
// gives "", not nullptr.
const char* EnvValue(const char* name);

unsigned ProcessId();

// The user whose rights the process has (POSIX: the effective user id; 0
// is root). Windows has no such id: there it is never 0.
unsigned EffectiveUser();

// The group that `name` names, a group name or a number: 0 with *id set,
// or -1 when there is no such group (always on Windows).
int GroupId(const char* name, unsigned* id);

// "alice (uid 1000)", "uid 1000" where the system has no name for it.
void UserText(unsigned uid, char* out, size_t size);
void GroupText(unsigned gid, char* out, size_t size);


// This machine's name, for records other machines read: 0, or -1.
int HostName(char* out, size_t size);

// Tells this boot of this machine from others and from earlier boots
// (Linux: the kernel's boot id); "" where the system cannot say.
int BootId(char* out, size_t size);

// When the process started, in the system's own units, or 0 when unknown:
// with the process id it tells a process from a later one given the same id.
uint64_t ProcessStartTime(unsigned pid);

// The process exists (it may belong to another user). One that has ended
// but that its parent has not collected yet still holds its id and counts
// as existing, unless its parent is an init that never collects (PID 1,
// seen from any process but PID 1 itself).
bool ProcessExists(unsigned pid);

// The executable's full path into out, naming the file itself and not a link
// to it (directories on the way may be links; no "." or ".." components):
// 0, or -1 when it cannot be found or does not fit. `argv0` is the fallback
// where the system cannot say (looked up along PATH when it has no '/').
int OwnPath(const char* argv0, char* out, size_t size);

// Replaces the C runtime's arguments by the command line as the system
// gives it, in UTF-8 (Windows: the wide command line; the C runtime's argv
// is in the ANSI code page there). POSIX arguments are bytes already.
void Utf8Arguments(int* argc, char*** argv);

// Whether a schedule line that is not valid UTF-8 is read in the system's
// code page: on Windows, where an editor saves "ANSI" text in it; not on
// POSIX, where names and commands are bytes, whatever they hold.
bool NonUtf8InCodePage();

// That code page's number (Windows: the active one, GetACP); 0 on POSIX.
unsigned CodePage();

// `text` read in that code page, as UTF-8, into out[0..size) with its
// terminator: false, out then empty, when it does not fit. POSIX: a copy.
bool CodePageToUtf8(const char* text, char* out, size_t size);

// Whether `arg` is this system's own way of asking a program for its usage
// besides --help: "/?" on Windows; nothing on POSIX, where "/?" is a name.
bool IsSystemHelpSwitch(const char* arg);

// Tests give another user or home: os/test_hooks.h.

}  // namespace os
