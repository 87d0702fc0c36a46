// Finding libfaketime for tests that freeze the clock of the real binary.
#pragma once

#include <string>

// The path of libfaketime.so.1 on this machine, or "" when it is missing.
std::string FakeTimeLibrary();
