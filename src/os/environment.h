// The process's environment, identity and location.
#pragma once

#include <cstddef>

namespace os {

// The value of the first environment entry whose name equals `name`, ASCII
// letter case ignored; nullptr when there is none. A variable set to empty
// gives "", not nullptr.
const char* EnvValue(const char* name);

unsigned ProcessId();

// This machine's name, for records other machines read: 0, or -1.
int HostName(char* out, size_t size);

// The executable's full path, links resolved, into out: 0, or -1 when it
// cannot be found or does not fit. `argv0` is the fallback where the system
// cannot say (looked up along PATH when it has no '/').
int OwnPath(const char* argv0, char* out, size_t size);

// Tests give the scheduler another home; nullptr restores the real one.
void SetOwnPathForTest(const char* path);

}  // namespace os
