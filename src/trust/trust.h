// What a scheduler run as root trusts: it runs every command its schedule
// holds, so it runs only a schedule that no other user could have written,
// in a directory where no other user could have put another in its place.
// A group named in SCHED_TRUSTED_GROUP may own and write both.
#pragma once

#include <string>

#include "os/files.h"

struct TrustedGroup {
  bool named = false;    // SCHED_TRUSTED_GROUP is set and not empty
  bool known = false;    // and names a group: `id`
  unsigned id = 0;
  std::string name;      // as set
};

// SCHED_TRUSTED_GROUP as the environment has it.
TrustedGroup TrustedGroupFromEnvironment();

enum class Distrust {
  None,
  FileOwner,                // owned by another user, its group not the trusted one
  FileOthersWritable,       // every user may write it
  FileGroupWritable,        // its group, not the trusted one, may write it
  DirectoryOwner,           // owned by another user, its group not the trusted one
  DirectoryOthersWritable,  // every user may write it, and it has no sticky bit
  DirectoryGroupWritable,   // its group may write it, no sticky bit, not the trusted group
  Unknown,                  // the system would not say
};

// The first rule that the schedule `file`, in `directory`, breaks for a
// scheduler run by `user` (root: 0), to whom root's files and the user's
// own are not another user's.
Distrust JudgeSchedule(const os::FileStatus& file, const os::FileStatus& directory, const TrustedGroup& group,
                       unsigned user = 0);

// What is wrong and what to change, in words, with the names given.
std::string DistrustWords(Distrust d, const os::FileStatus& file, const os::FileStatus& directory,
                          const std::string& fileName, const std::string& directoryName, const TrustedGroup& group,
                          unsigned user = 0);

// For a run as root: the open schedule `schedule` in the current directory,
// which `directoryName` names (its real directory is judged, whatever links
// lead to it): Distrust::None, or what *why says.
Distrust JudgeOpenSchedule(os::Handle schedule, const std::string& directoryName, std::string* why);
