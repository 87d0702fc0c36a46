// A fast 64-bit hash of a byte stream, the same however the stream is cut
// into pieces. It tells whether the schedule on the disk is still the one a
// cycle scanned, without keeping a copy of it. Not a defence against
// someone who crafts collisions; nobody editing a schedule by hand does.
#pragma once

#include <cstddef>
#include <cstdint>

struct ContentHash {
  uint64_t state = 0x243F6A8885A308D3ull;
  uint64_t total = 0;  // bytes hashed
  unsigned char pending[8];
  unsigned pendingCount = 0;
};

void HashBytes(ContentHash& h, const void* bytes, size_t n);

// The hash of everything given so far (the state itself is not changed).
uint64_t HashValue(const ContentHash& h);
