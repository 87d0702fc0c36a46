// A command line split as a Microsoft C runtime splits it for main().
#include "check/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitCommandLine, QuotesAndBackslashesAsTheCRuntimeReadsThem) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"rec.exe alpha \"two words\"", {"rec.exe", "alpha", "two words"}},
      {"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
      {"rec  \t a", {"rec", "a"}},
      {"rec a\"b c\"d", {"rec", "ab cd"}},
      {"rec \"\"", {"rec", ""}},
      {"rec \"a\"\"b\"", {"rec", "a\"b"}},       // "" within quotes is a quote
      {"rec \\\"q\\\"", {"rec", "\"q\""}},        // \" is a quote
      {"rec a\\\\\"b c\"", {"rec", "a\\b c"}},   // \\" is a backslash, then a quote
      {"rec a\\\\\\\"b", {"rec", "a\\\"b"}},      // \\\" is a backslash and a quote
      {"rec C:\\dir\\ x", {"rec", "C:\\dir\\", "x"}},  // backslashes alone are themselves
      {"rec \"C:\\dir\\\\\"", {"rec", "C:\\dir\\"}},
      {"rec \"open", {"rec", "open"}},
      {"C:\\a\\\"b c\" d", {"C:\\a\\b c", "d"}},  // the name knows only quotes
      {"rec ", {"rec"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.words);
  }
}

}  // namespace
