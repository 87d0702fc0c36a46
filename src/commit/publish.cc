#include "commit/publish.h"

#include <errno.h>

#include "schedule/line_reader.h"

namespace {

bool WriteBlocks(os::Handle h, const char* p, size_t n) {
  while (n > 0) {
    size_t part = n < kBlockSize ? n : kBlockSize;
    if (os::WriteBytes(h, p, part) != static_cast<ssize_t>(part)) return false;
    p += part;
    n -= part;
  }
  return true;
}

// Whatever the clean-up does to errno, the caller learns why the step failed.
PublishStep Failed(PublishStep step, os::PreparedFile& file, const char* temporary) {
  int saved = errno;
  os::DiscardPrepared(file);
  if (temporary) os::RemoveFile(temporary);
  errno = saved;
  return step;
}

}  // namespace

PublishStep Prepare(const char* temporary, os::Handle model, std::initializer_list<Piece> pieces,
                    os::PreparedFile* out) {
  if (os::PrepareFile(temporary, 0600, out) != 0) {
    int saved = errno;
    os::CloseFile(model);
    errno = saved;
    return PublishStep::Create;
  }
  // Another user's schedule must stay theirs, and readable to whoever read it.
  if (os::CopyPermissions(model, out->handle) != 0) {
    int saved = errno;
    os::CloseFile(model);
    errno = saved;
    return Failed(PublishStep::Permissions, *out, nullptr);
  }
  os::CloseFile(model);
  for (const Piece& piece : pieces)
    if (!WriteBlocks(out->handle, piece.bytes, piece.size)) return Failed(PublishStep::Write, *out, nullptr);
  // On the disk before it can replace the target: a crash after the rename
  // must not leave an empty or partial schedule.
  if (os::SyncFile(out->handle) != 0) return Failed(PublishStep::Sync, *out, nullptr);
  return PublishStep::Done;
}

PublishStep PublishPrepared(os::PreparedFile& file, const char* temporary, const char* target,
                            const LockToken& lock) {
  // Only the lock holder names the temporary; one left here is nobody's.
  if (os::Exists(temporary)) os::RemoveFile(temporary);
  if (os::NamePrepared(file, temporary) != 0) return Failed(PublishStep::Create, file, nullptr);
  if (!StillHeld(lock)) return PublishStep::Lock;
  if (os::ReplaceFile(temporary, target) != 0) return Failed(PublishStep::Rename, file, temporary);
  return PublishStep::Done;
}

PublishStep Publish(const char* temporary, const char* target, os::Handle model, std::initializer_list<Piece> pieces,
                    const LockToken& lock) {
  os::PreparedFile file;
  PublishStep step = Prepare(temporary, model, pieces, &file);
  return step != PublishStep::Done ? step : PublishPrepared(file, temporary, target, lock);
}

void FlushRename() { os::SyncDirectory("."); }
