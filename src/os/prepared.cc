// Prepared files, both systems: naming one and discarding it. Only naming a
// file that has no name at all is the system's own (files_*.cc).
#include <errno.h>

#include "os/files.h"
#include "os/write_all.h"

namespace os {

int NamePrepared(PreparedFile& file, const char* name) {
  if ((file.handle == kNoHandle && file.aside.empty()) || file.named) {
    errno = EBADF;
    return -1;
  }
  if (file.aside.empty()) {
    if (detail::NameUnnamed(file, name) != 0) return -1;
  } else {
    // Closed first, as CreateWhole closes its file before naming it: FUSE
    // keeps a file that is open under a name of its own (.fuse_hidden...)
    // when its name goes, and Windows refuses to rename an open file. Its
    // data is written by now; a rename that fails may be tried again.
    if (file.handle != kNoHandle) {
      CloseFile(file.handle);
      file.handle = kNoHandle;
    }
    // RenameNoReplace asks the injector, and journals, itself.
    if (RenameNoReplace(file.aside.c_str(), name) != 0) return -1;
    file.aside.clear();
  }
  file.named = true;
  if (file.handle != kNoHandle) CloseFile(file.handle);
  file.handle = kNoHandle;
  return 0;
}

void DiscardPrepared(PreparedFile& file) {
  if (file.handle != kNoHandle) CloseFile(file.handle);
  if (!file.aside.empty()) RemoveFile(file.aside.c_str());
  file = PreparedFile();
}

}  // namespace os
