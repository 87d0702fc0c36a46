// The text rules every system shares.
#include "os/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IsUtf8, ValidSequencesOnly) {
  struct Case {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain ASCII\r\n", true},
      {"Bericht-\xC3\xA4", true},           // a-umlaut
      {"\xE2\x82\xAC 5", true},             // the euro sign
      {"\xF0\x9F\x98\x80", true},           // U+1F600
      {"\xF4\x8F\xBF\xBF", true},           // U+10FFFF
      {"ansi-Bericht-\xE4", false},         // cp1252 a-umlaut
      {"\x80", false},                      // a stray continuation byte
      {"\xC3", false},                      // cut short at the end
      {"\xC3(", false},                     // cut short by another byte
      {"\xC0\x80", false},                  // overlong NUL
      {"\xE0\x80\xAF", false},              // overlong '/'
      {"\xED\xA0\x80", false},              // a surrogate
      {"\xF4\x90\x80\x80", false},          // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},      // five bytes
      {"ok \xE2\x82", false},               // three bytes cut to two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(os::IsUtf8(c.text.data(), c.text.size()), c.utf8);
  }
}

}  // namespace
