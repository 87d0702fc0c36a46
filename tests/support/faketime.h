// Finding libfaketime for tests that freeze the clock of the real binary.
#pragma once

#include <map>
#include <string>

// The path of libfaketime.so.1 on this machine, or "" when it is missing.
std::string FakeTimeLibrary();

// The process whose libfaketime state every process under test shares (see
// faketime.cc): a child of this program that lives as long as it does, so a
// test that waits for all its children must leave it out. 0 while there is
// none.
int FakeTimeAnchor();

// The environment a scheduler under test runs in: this process's own, less
// COMSPEC and TASK, with the clock frozen at `clock` (local time, TZ=UTC) by
// libfaketime, the monotonic clock left real, and a sanitizer build told to
// accept libfaketime loaded before its runtime. With `shareState` the
// process shares the anchor's libfaketime state; without, it makes its own,
// as a test must that kills processes at random moments: one killed while
// libfaketime holds the shared state's lock leaves every later process
// waiting for it in its start (a killed process's own state stays in
// /dev/shm until its test removes it).
std::map<std::string, std::string> FrozenClockEnvironment(const std::string& clock, bool shareState = true);
