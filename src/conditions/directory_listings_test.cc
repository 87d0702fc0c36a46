// Conditions tested for one scan, with what it learnt kept: the same answers
// as AnyMatch itself, one listing per directory per scan.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "conditions/conditions.h"
#include "os/listing.h"
#include "os/test_hooks.h"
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
  DirectoryListings listings;
  for (int round = 0; round < 2; ++round) {
    for (const char* p : patterns) EXPECT_EQ(AnyMatch(p, listings), os::AnyMatch(p)) << p << " round " << round;
  }
  EXPECT_EQ(DirectoriesListed(listings), 3);  // ".", "flags" and "missing", each once
  // The root as the directory.
  DirectoryListings root;
  EXPECT_EQ(AnyMatch("/e*", root), os::AnyMatch("/e*"));
}

TEST_F(DirectoryListingsTest, ADirectoryIsListedOncePerScan) {
  DirectoryListings scan;
  EXPECT_FALSE(AnyMatch("late.*", scan));
  WriteFile("late.flag", "");
  EXPECT_FALSE(AnyMatch("late.*", scan)) << "as the directory was when the scan first listed it";
  EXPECT_TRUE(AnyMatch("late.flag", scan)) << "a few names are looked up one by one";
  ASSERT_EQ(unlink("late.flag"), 0);
  EXPECT_TRUE(AnyMatch("late.flag", scan)) << "as the scan first found it";
  DirectoryListings next;
  EXPECT_FALSE(AnyMatch("late.*", next));
}

TEST_F(DirectoryListingsTest, ManyNamesInOneDirectoryAreLookedUpInItsListing) {
  DirectoryListings scan;
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(AnyMatch(("flags/absent." + std::to_string(i)).c_str(), scan));
  EXPECT_EQ(DirectoriesListed(scan), 0);
  EXPECT_TRUE(AnyMatch("flags/hold.7", scan));
  EXPECT_EQ(DirectoriesListed(scan), 1);
  WriteFile("flags/late.1", "");
  EXPECT_FALSE(AnyMatch("flags/late.1", scan)) << "as the listing had it";
  EXPECT_FALSE(AnyMatch("flags/sub", scan)) << "a directory";
#ifdef _WIN32
  EXPECT_TRUE(AnyMatch("flags/HOLD.7", scan)) << "Windows names ignore ASCII case";
#else
  EXPECT_TRUE(AnyMatch("flags/link.1", scan)) << "a dangling link";
  EXPECT_FALSE(AnyMatch("flags/HOLD.7", scan)) << "this file system tells case apart";
#endif
  EXPECT_TRUE(AnyMatch("job.flag", scan)) << "another directory counts its own names";
  EXPECT_EQ(DirectoriesListed(scan), 1);
}

// Generated names and patterns in one directory, many more than the names
// asked one by one and the patterns tried before the listing is sorted.
TEST_F(DirectoryListingsTest, AGeneratedDirectoryAnswersAsAnyMatchDoes) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names cannot hold '?' or '*', and symbolic links need a right of their own";
#else
  std::mt19937 rng(7);
  auto word = [&](const char* alphabet, int length) {
    std::string w;
    for (int i = std::uniform_int_distribution<int>(1, length)(rng); i > 0; --i)
      w += alphabet[std::uniform_int_distribution<size_t>(0, strlen(alphabet) - 1)(rng)];
    return w;
  };
  mkdir("g", 0755);
  for (int i = 0; i < 300; ++i) {
    std::string name = "g/" + word("abAB.[?*", 5);
    struct stat st;
    if (lstat(name.c_str(), &st) == 0) continue;
    switch (i % 10) {
      case 0: mkdir(name.c_str(), 0755); break;
      case 1: symlink(".", name.c_str()); break;
      default: WriteFile(name, "");
    }
  }
  DirectoryListings scan;
  for (int i = 0; i < 2000; ++i) {
    std::string condition = "g/" + word(i % 2 ? "abAB.[" : "abAB.[?*", 6);
    EXPECT_EQ(AnyMatch(condition.c_str(), scan), os::AnyMatch(condition.c_str())) << condition;
  }
  EXPECT_EQ(DirectoriesListed(scan), 1);
#endif
}

TEST_F(DirectoryListingsTest, AnInjectedListingFaultFailsThatCallOnly) {
  DirectoryListings listings;
  os::FailCall(os::Op::List, 2, EIO);
  EXPECT_TRUE(AnyMatch("job.*", listings));
  EXPECT_FALSE(AnyMatch("job.*", listings));
  EXPECT_TRUE(AnyMatch("job.*", listings));
  EXPECT_EQ(os::CallsSeen(os::Op::List), 3);
}

}  // namespace
