// Publishing a new schedule: one step that either puts a whole new file,
// on the disk, in the place of the old one, or leaves the old one as it was.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "commit/schedule_lock.h"
#include "os/files.h"

// A run of the new file's bytes.
struct Piece {
  const char* bytes;
  size_t size;
};

// The step that failed; Done when none did.
enum class PublishStep {
  Done,
  Create,  // the temporary could not be created, or given its name
  Write,   // a write came up short or failed (a full disk)
  Permissions,  // it could not be given the target's permission bits
  Sync,    // it could not be flushed to the disk (on a network file system, the news of a lost write)
  Lock,    // the lock was no longer ours when it was to be renamed
  Rename,  // it could not take the target's place
};

// Makes the new file ready without giving it a name yet (os::PrepareFile),
// so that publishing it later takes no new space on the disk: private until
// it has the owner and group (where this process may give them) and the
// permission bits of `model`, the open target, which is closed then; then
// `pieces` are written and flushed to the disk. On failure nothing is left
// and *out holds none; errno tells why.
PublishStep Prepare(const char* temporary, os::Handle model, std::initializer_list<Piece> pieces,
                    os::PreparedFile* out);

// Both names are files of the current directory; `lock` must be held.
// Gives the prepared file the name `temporary` (one left by a killed holder
// is removed first) and, while the lock is still ours, renames it over
// `target`; the caller flushes the directory once the lock is gone
// (FlushRename). On failure the temporary is removed again, unless the lock
// was lost (the name may be the new holder's by then), and the target is as
// it was; errno tells why. `file` holds none afterwards.
PublishStep PublishPrepared(os::PreparedFile& file, const char* temporary, const char* target,
                            const LockToken& lock);

// Prepare, then PublishPrepared.
PublishStep Publish(const char* temporary, const char* target, os::Handle model, std::initializer_list<Piece> pieces,
                    const LockToken& lock);

// Flushes the rename of a published file to the disk: the directory, as it
// is with the lock file gone, so that a power loss never keeps the lock's
// name without its record. A directory that cannot be flushed leaves nothing
// to undo.
void FlushRename();
