#include "commit/publish.h"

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

PublishStep RollBack(PublishStep failed, os::Handle file, const char* temporary) {
  if (file != os::kNoHandle) os::CloseFile(file);
  os::RemoveFile(temporary);
  return failed;
}

}  // namespace

PublishStep Publish(const char* temporary, const char* target, os::Handle model, std::initializer_list<Piece> pieces,
                    bool replace, const LockToken& lock) {
  // Only the lock holder makes the temporary; one left here is nobody's.
  if (os::Exists(temporary)) os::RemoveFile(temporary);
  os::Handle file = os::CreateExclusive(temporary, 0600);
  if (file == os::kNoHandle) {
    os::CloseFile(model);
    return PublishStep::Create;
  }
  // Another user's schedule must stay theirs, and readable to whoever read it.
  if (os::CopyPermissions(model, file) != 0) {
    os::CloseFile(model);
    return RollBack(PublishStep::Permissions, file, temporary);
  }
  os::CloseFile(model);

  for (const Piece& piece : pieces)
    if (!WriteBlocks(file, piece.bytes, piece.size)) return RollBack(PublishStep::Write, file, temporary);
  // On the disk before it can replace the target: a crash after the rename
  // must not leave an empty or partial schedule.
  if (replace && os::SyncFile(file) != 0) return RollBack(PublishStep::Sync, file, temporary);
  if (os::CloseFile(file) != 0) return RollBack(PublishStep::Close, os::kNoHandle, temporary);
  if (!replace) return PublishStep::Done;

  if (!StillHeld(lock)) return PublishStep::Lock;
  if (os::ReplaceFile(temporary, target) != 0) return RollBack(PublishStep::Rename, os::kNoHandle, temporary);
  return PublishStep::Done;
}

void FlushRename() { os::SyncDirectory("."); }
