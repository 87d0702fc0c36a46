// A unit test fixture for code that works in the current directory (the
// commit, its lock, directory listings): each test runs in a fresh
// temporary directory of its own, with the console captured and no fault
// planned, and is put back where it was afterwards.
#pragma once

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "os/console.h"
#include "os/fault.h"
#include "os/test_hooks.h"
#include "support/temp_dir.h"

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    os::ClearFaults();
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    os::CaptureConsoleForTest(&console_, &console_);
  }
  void TearDown() override {
    os::CaptureConsoleForTest(nullptr, nullptr);
    os::ClearFaults();
    EXPECT_EQ(chdir(cwd_), 0);
  }

  TempDir dir_;
  std::string console_;  // standard output and the error stream, as written

 private:
  char cwd_[PATH_MAX];
};
