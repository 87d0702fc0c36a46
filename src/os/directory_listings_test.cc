// Conditions tested against listings kept for one scan: the same answers as
// AnyMatch itself, one listing per directory per scan.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "os/fault.h"
#include "os/files.h"
#include "support/in_temp_dir.h"

namespace {

class DirectoryListingsTest : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    WriteFile("job.flag", "");
    WriteFile("stop.2", "");
    WriteFile(".hidden", "");
    mkdir("held.d", 0755);
    mkdir("flags", 0755);
    WriteFile("flags/hold.7", "");
    mkdir("flags/sub", 0755);
#ifndef _WIN32
    symlink("nowhere", "flags/link.1");  // a dangling link is a match, no directory
#endif
  }
};

TEST_F(DirectoryListingsTest, AnswersAsAnyMatchDoes) {
  const char* const patterns[] = {
      "job.flag", "job.*",     "*.flag",       "j?b.flag",     "job.fla",    "stop.?",     "stop.??",
      "*",        ".hidden",   ".hid*",        "*hidden",      "held.*",     "held.d",     "flags/*",
      "flags/hold.?", "flags/h*.7", "flags/sub*", "flags/link.*", "flags/nope*", "missing/*", "flags/",
      "*/hold.7", "",
  };
  // One set of listings for all: a later pattern in a directory already
  // listed must see it as a fresh listing would.
  os::DirectoryListings listings;
  for (int round = 0; round < 2; ++round) {
    for (const char* p : patterns) EXPECT_EQ(os::AnyMatch(p, listings), os::AnyMatch(p)) << p << " round " << round;
  }
  EXPECT_EQ(listings.listings.size(), 3u);  // ".", "flags" and "missing", each once
  // The root as the directory.
  os::DirectoryListings root;
  EXPECT_EQ(os::AnyMatch("/e*", root), os::AnyMatch("/e*"));
}

TEST_F(DirectoryListingsTest, ADirectoryIsListedOncePerScan) {
  os::DirectoryListings scan;
  EXPECT_FALSE(os::AnyMatch("late.*", scan));
  WriteFile("late.flag", "");
  EXPECT_FALSE(os::AnyMatch("late.*", scan)) << "as the directory was when the scan first listed it";
  EXPECT_TRUE(os::AnyMatch("late.flag", scan)) << "a name is looked up each time";
  os::DirectoryListings next;
  EXPECT_TRUE(os::AnyMatch("late.*", next));
}

TEST_F(DirectoryListingsTest, AnInjectedListingFaultFailsThatCallOnly) {
  os::DirectoryListings listings;
  os::FailCall(os::Op::List, 2, EIO);
  EXPECT_TRUE(os::AnyMatch("job.*", listings));
  EXPECT_FALSE(os::AnyMatch("job.*", listings));
  EXPECT_TRUE(os::AnyMatch("job.*", listings));
  EXPECT_EQ(os::CallsSeen(os::Op::List), 3);
}

}  // namespace
