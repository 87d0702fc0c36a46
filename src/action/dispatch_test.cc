// How a program action's command becomes its words.
#include "action/dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitWords, BlanksPartWordsAndAQuotedFirstWordNamesTheProgram) {
  struct Case {
    const char* command;
    // The number of words, or kOpenQuote when the first word's opening quote is never closed.
    int result;
    std::vector<std::string> words;
  } cases[] = {
      {"pack.exe -a *.dat", 3, {"pack.exe", "-a", "*.dat"}},
      {" \tpack.exe\t -a  ", 2, {"pack.exe", "-a"}},
      {"", 0, {}},
      {"  ", 0, {}},
      {"\"C:\\Program Files\\sched tool\\rec.exe\" x", 2, {"C:\\Program Files\\sched tool\\rec.exe", "x"}},
      {"  \"/opt/my tools/rec\"", 1, {"/opt/my tools/rec"}},
      {"\"a b\"c d", 3, {"a b", "c", "d"}},  // the closing quote ends the name
      {"\"\" x", 2, {"", "x"}},
      // Only the first word: the others keep their quotes, and blanks part them.
      {"rec \"two words\"", 3, {"rec", "\"two", "words\""}},
      {"rec\"x y\"", 2, {"rec\"x", "y\""}},
      {"\"C:\\Program Files\\x.exe arg", kOpenQuote, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    char buffer[kWordBufferSize];
    // One slot more than the word limit, for the null pointer that ends the list.
    char* words[kMostWords + 1];
    int n = SplitWords(c.command, buffer, words, kMostWords);
    ASSERT_EQ(n, c.result);
    // A refused command has no words to compare, and a negative n would make the range below
    // invalid.
    if (n < 0) continue;
    std::vector<std::string> got(words, words + n);
    EXPECT_EQ(got, c.words);
    // Checked for an empty command too, where n is 0 and the null must be in words[0].
    EXPECT_EQ(words[n], nullptr);
  }
}

TEST(SplitWords, TooManyOrTooLongWordsAreRefused) {
  char buffer[kWordBufferSize];
  char* words[kMostWords + 1];
  std::string many, quoted = "\"" + std::string(kWordBufferSize - 1, 'q') + "\"";
  // The loop runs to kMostWords inclusive, so the command holds one word more than the limit.
  for (int i = 0; i <= kMostWords; ++i) many += "w ";
  EXPECT_EQ(SplitWords(many.c_str(), buffer, words, kMostWords), -1);
  EXPECT_EQ(SplitWords(quoted.c_str(), buffer, words, kMostWords), 1);  // 199 bytes and its terminator fit
  // One more byte inside the quotes makes the name 200 bytes, which leaves no room for its
  // terminator; the quotes themselves take no space in the buffer.
  quoted.insert(1, "q");
  EXPECT_EQ(SplitWords(quoted.c_str(), buffer, words, kMostWords), -1);
}

}  // namespace
