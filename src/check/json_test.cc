#include "check/json.h"

#include <gtest/gtest.h>

// Whatever bytes a schedule holds, every record must stay one valid JSON
// line: control bytes, a stray LF or a non-UTF-8 byte must not break it.
TEST(JsonString, EscapesWhatWouldBreakALineAndKeepsValidUtf8) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tcr\rlf\n", "\"tab\\tcr\\rlf\\n\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"latin1 \xe9!", "\"latin1 \\u00e9!\""},          // a lone lead byte
      {"cut \xe2\x82", "\"cut \\u00e2\\u0082\""},        // a sequence cut short at the end
      {"overlong \xc0\xaf", "\"overlong \\u00c0\\u00af\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\u00ed\\u00a0\\u0080\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

TEST(JsonLine, FieldsInOrderOnOneLine) {
  JsonLine j;
  j.Text("type", "run").Number("n", -3).Bool("due", true).Null("then");
  EXPECT_EQ(j.Done(), "{\"type\":\"run\",\"n\":-3,\"due\":true,\"then\":null}\n");
  EXPECT_EQ(JsonLine().Done(), "{}\n");
}
