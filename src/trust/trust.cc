/*
 * Judges whether a root-run scheduler may use its open schedule, and words the reason when it may
 * not. JudgeOpenSchedule reads the trusted group from the environment, takes the status of the
 * open handle and of the current directory, and hands all three to JudgeSchedule, which decides
 * from its arguments alone. DistrustWords then turns that verdict and the same statuses into a
 * message. Nothing is kept between calls, so a change of environment or permissions counts at the
 * next one.
 */
#include "trust/trust.h"

#include <errno.h>
#include <stdio.h>

#include "os/clock.h"
#include "os/environment.h"

namespace {

// `known` must be tested first: an unresolved group keeps the id 0, which would otherwise match
// files of gid 0.
bool OfTheGroup(const os::FileStatus& st, const TrustedGroup& g) { return g.known && st.group == g.id; }

std::string User(unsigned uid) {
  char text[160];
  os::UserText(uid, text, sizeof text);
  return text;
}

std::string Group(unsigned gid) {
  char text[160];
  os::GroupText(gid, text, sizeof text);
  return text;
}

// At least four octal digits: 0664 gives "0664", 01777 gives "1777".
std::string Mode(unsigned mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", mode);
  return text;
}

}  // namespace

TrustedGroup TrustedGroupFromEnvironment() {
  TrustedGroup g;
  const char* name = os::EnvValue("SCHED_TRUSTED_GROUP");
  // Unset and empty count alike as no group, so the message has no note on a misspelt name.
  if (!name || !*name) return g;
  g.named = true;
  g.name = name;
  g.known = os::GroupId(name, &g.id) == 0;
  return g;
}

Distrust JudgeSchedule(const os::FileStatus& file, const os::FileStatus& dir, const TrustedGroup& group,
                       unsigned user) {
  constexpr unsigned kGroupWrite = 020, kOthersWrite = 02, kSticky = 01000;
  // Root, `user` and the trusted group are each enough: owner 1000 with group 60 passes when 60 is
  // trusted.
  auto others = [&](const os::FileStatus& st) { return st.owner != 0 && st.owner != user && !OfTheGroup(st, group); };
  if (others(file)) return Distrust::FileOwner;
  // The trusted group is no excuse here: mode 0666 lets in users outside it.
  if (file.mode & kOthersWrite) return Distrust::FileOthersWritable;
  if ((file.mode & kGroupWrite) && !OfTheGroup(file, group)) return Distrust::FileGroupWritable;
  if (others(dir)) return Distrust::DirectoryOwner;
  // The sticky bit stops other writers from renaming or deleting the file, but not the directory's
  // owner, so ownership is judged before it and regardless of it.
  bool sticky = (dir.mode & kSticky) != 0;
  if ((dir.mode & kOthersWrite) && !sticky) return Distrust::DirectoryOthersWritable;
  if ((dir.mode & kGroupWrite) && !sticky && !OfTheGroup(dir, group)) return Distrust::DirectoryGroupWritable;
  return Distrust::None;
}

std::string DistrustWords(Distrust d, const os::FileStatus& file, const os::FileStatus& dir, const std::string& fileName,
                          const std::string& dirName, const TrustedGroup& group, unsigned user) {
  const std::string orGroup = ", or name its group in SCHED_TRUSTED_GROUP";
  const std::string notRoot = user == 0 ? "not root" : "neither root nor " + User(user);
  std::string words;
  switch (d) {
    case Distrust::None: return "";
    case Distrust::FileOwner:
      words = fileName + " is owned by " + User(file.owner) + ", " + notRoot + ": make root its owner (chown root " +
              fileName + ")" + orGroup;
      break;
    case Distrust::FileOthersWritable:
      // No `orGroup` here: naming a group would not lift a rule about every user.
      words = "every user may write " + fileName + " (mode " + Mode(file.mode) + "): chmod o-w " + fileName;
      break;
    case Distrust::FileGroupWritable:
      words = "the group " + Group(file.group) + " may write " + fileName + " (mode " + Mode(file.mode) +
              "): chmod g-w " + fileName + orGroup;
      break;
    case Distrust::DirectoryOwner:
      words = "its directory " + dirName + " is owned by " + User(dir.owner) + ", " + notRoot +
              ", who may put another file in its place: chown root " + dirName + orGroup;
      break;
    case Distrust::DirectoryOthersWritable:
      words = "every user may write its directory " + dirName + " (mode " + Mode(dir.mode) +
              ") and put another file in its place: chmod o-w " + dirName + ", or chmod +t " + dirName +
              " so that only a file's owner may replace it";
      break;
    case Distrust::DirectoryGroupWritable:
      words = "the group " + Group(dir.group) + " may write its directory " + dirName + " (mode " + Mode(dir.mode) +
              ") and put another file in its place: chmod g-w " + dirName + ", or chmod +t " + dirName + orGroup;
      break;
    // The statuses may never have been filled in, so none of their values are quoted.
    case Distrust::Unknown:
      words = "the owner and mode of " + fileName + " or of its directory " + dirName + " could not be read";
      break;
  }
  // Tells an administrator who did set the variable why it had no effect; None has returned before
  // this.
  if (group.named && !group.known) words += " (SCHED_TRUSTED_GROUP=" + group.name + " names no group)";
  return words;
}

namespace {

// A network file system may answer for an open file by its name (sshfs does),
// and so miss it for the moment another machine replaces it, as the open may.
int StatusOfOpen(os::Handle h, os::FileStatus* out) {
  // Up to 11 tries with 10 pauses of 20 ms, so about 200 ms at the longest; errors other than a
  // missing or stale file return at once.
  for (int attempt = 0;; ++attempt) {
    if (os::StatusOf(h, out) == 0) return 0;
    if ((errno != ENOENT && !os::IsStale(errno)) || attempt == 10) return -1;
    os::SleepMilliseconds(20);
  }
}

}  // namespace

Distrust JudgeOpenSchedule(os::Handle schedule, const std::string& dirName, std::string* why) {
  TrustedGroup group = TrustedGroupFromEnvironment();
  os::FileStatus file, dir;
  // When the file's status fails, `||` skips the directory's. "." is what gets judged; `dirName`
  // only appears in the words.
  Distrust d = StatusOfOpen(schedule, &file) != 0 || os::StatusOf(".", &dir) != 0
                   ? Distrust::Unknown
                   : JudgeSchedule(file, dir, group);
  *why = DistrustWords(d, file, dir, "events.shd", dirName, group);
  return d;
}
