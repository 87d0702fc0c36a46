#include "action/expand.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Sets variables for one test and puts the old values back afterwards.
class ExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Set("TEMP", "C:\\TMP");
    Set("X", "ab");
    Set("E", "");
    Set("REF", "%X%");
    Set("PATH", "/usr/bin:/bin");
    Set("L79", std::string(79, 'v'));
    Set("L80", std::string(80, 'v'));
    Set("L255", std::string(255, 'w'));
    unsetenv("UNSET");
  }
  void TearDown() override {
    for (auto& [name, old] : saved_) {
      if (old) setenv(name.c_str(), old->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Case {
  std::string text;
  int passes;
  std::string expected;
};

void Check(const Case& c, size_t size, bool fits = true) {
  std::vector<char> buffer(size + 16, 'Z');  // bytes past the buffer must stay untouched
  ASSERT_LT(c.text.size(), size);
  memcpy(buffer.data(), c.text.c_str(), c.text.size() + 1);
  bool ok = true;
  for (int i = 0; i < c.passes && ok; ++i) ok = ExpandEnvironment(buffer.data(), size);
  EXPECT_EQ(ok, fits) << c.text;
  EXPECT_EQ(std::string(buffer.data()), c.expected) << c.text << ", " << c.passes << " pass(es)";
  for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'Z') << "written past the buffer: " << c.text;
}

TEST_F(ExpandTest, References) {
  const Case cases[] = {
      {"%TEMP%\\job.sem", 1, "C:\\TMP\\job.sem"},
      {"%temp%\\job.sem", 1, "C:\\TMP\\job.sem"},
      {"%X%-%X%", 1, "ab-ab"},
      {"x%TEMP%y%X%z", 1, "xC:\\TMPyabz"},
      {"a%E%b", 1, "ab"},
      {"a%E%%X%", 1, "aab"},  // the scan goes on right after an empty value
      {"100%% done", 1, "100% done"},
      {"100%%", 1, "100%"},
      {"%%X%", 1, "%X%"},  // the '%' left by '%%' is not scanned again
      {"%UNSET%PATH%", 1, "%UNSET/usr/bin:/bin"},
      {"%UNSET%", 1, "%UNSET%"},
      {"50%", 1, "50%"},
      {"%", 1, "%"},
      {"", 1, ""},
      {"no references", 1, "no references"},
      // A value is not scanned in the pass that inserted it.
      {"%REF%", 1, "%X%"},
      {"%REF%", 2, "ab"},
      {"%%PATH%%", 1, "%PATH%"},
      {"%%PATH%%", 2, "/usr/bin:/bin"},
      {"%%X%", 2, "ab"},
  };
  for (const Case& c : cases) Check(c, 256);
}

// Our own rule: a value that does not fit refuses the whole expansion and
// leaves the text as written, so no cut name is ever used.
TEST_F(ExpandTest, AValueThatDoesNotFitChangesNothing) {
  const std::string y76(76, 'y');
  struct {
    Case c;
    size_t size;
    bool fits;
  } cases[] = {
      {{"%L79%", 1, std::string(79, 'v')}, 80, true},
      {{"%L80%", 1, "%L80%"}, 80, false},
      {{"%L79%x", 1, "%L79%x"}, 80, false},
      {{y76 + "%X%", 1, y76 + "ab"}, 80, true},  // full text, shorter result
      {{"%X%%L80%", 1, "%X%%L80%"}, 80, false},  // nothing of an earlier reference either
      {{"%L80%", 1, std::string(80, 'v')}, 256, true},
      {{"%L255%", 1, std::string(255, 'w')}, 256, true},
      {{"%L255%x", 1, "%L255%x"}, 256, false},
      {{"%%L255%%x", 2, "%L255%x"}, 256, false},  // the first pass stands, the second is refused
  };
  for (const auto& c : cases) Check(c.c, c.size, c.fits);
}

}  // namespace
