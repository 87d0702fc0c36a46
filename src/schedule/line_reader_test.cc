#include "schedule/line_reader.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <random>
#include <string>
#include <vector>

#include "os/fault.h"
#include "os/files.h"
#include "support/temp_dir.h"

namespace {

struct Line {
  std::string text;  // as the reader returns it
  int64_t offset;
  int diskLength;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  std::string shown;
  for (char c : l.text) shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  return os << "{\"" << shown << "\" len " << l.text.size() << " at " << l.offset << " disk " << l.diskLength << "}";
}

// The cutting rule taken byte by byte, as simply as it can be said: store
// bytes until an LF comes or 255 are stored; the LF takes the place of a CR
// stored just before it.
std::vector<Line> Reference(const std::string& file) {
  std::vector<Line> lines;
  size_t at = 0;
  while (at < file.size()) {
    Line l{"", static_cast<int64_t>(at), 0};
    size_t start = at;
    while (l.text.size() < 255 && at < file.size()) {
      char c = file[at++];
      if (c == '\n') {
        if (!l.text.empty() && l.text.back() == '\r') l.text.back() = '\n';
        else l.text += '\n';
        break;
      }
      l.text += c;
    }
    l.diskLength = static_cast<int>(at - start);
    lines.push_back(l);
  }
  return lines;
}

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { os::ClearFaults(); }
  void TearDown() override {
    os::ClearFaults();
    if (handle_ != os::kNoHandle) os::CloseFile(handle_);
  }

  void Open(const std::string& bytes, int blockSize = kBlockSize) {
    WriteFile(dir_ / "events.shd", bytes);
    handle_ = os::OpenExisting((dir_ / "events.shd").c_str());
    ASSERT_NE(handle_, os::kNoHandle);
    ResetReader(reader_, handle_, blockSize);
  }

  // Reads to the end of the file or to the first failure, which `*result`
  // then holds (0 at the end).
  std::vector<Line> ReadAll(int* result = nullptr) {
    std::vector<Line> lines;
    int n;
    while ((n = ReadLine(reader_)) > 0) {
      EXPECT_EQ(n, reader_.length);
      EXPECT_EQ(reader_.line[n], '\0');
      lines.push_back(Line{std::string(reader_.line, static_cast<size_t>(n)), reader_.offset, reader_.diskLength});
    }
    if (result) *result = n;
    else EXPECT_EQ(n, 0);
    return lines;
  }

  TempDir dir_;
  os::Handle handle_ = os::kNoHandle;
  LineReader reader_;
};

std::string Chars(int n, char c = 'a') { return std::string(static_cast<size_t>(n), c); }

TEST_F(LineReaderTest, CutsLinesAt255Bytes) {
  struct {
    const char* name;
    std::string file;
    std::vector<Line> expected;
  } cases[] = {
      {"254 chars + LF read whole", Chars(254) + "\n", {{Chars(254) + "\n", 0, 255}}},
      {"253 chars + CR LF read whole", Chars(253) + "\r\n", {{Chars(253) + "\n", 0, 255}}},
      {"254 chars + CR LF: the CR ends the first line, the LF is a blank line",
       Chars(254) + "\r\nx\n",
       {{Chars(254) + "\r", 0, 255}, {"\n", 255, 1}, {"x\n", 256, 2}}},
      {"255 chars + LF", Chars(255) + "\n", {{Chars(255), 0, 255}, {"\n", 255, 1}}},
      {"300 chars + CR LF", Chars(300) + "\r\n", {{Chars(255), 0, 255}, {Chars(45) + "\n", 255, 47}}},
      {"600 chars + LF: cut twice", Chars(600) + "\n",
       {{Chars(255), 0, 255}, {Chars(255), 255, 255}, {Chars(90) + "\n", 510, 91}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.file);
    EXPECT_EQ(ReadAll(), c.expected);
    EXPECT_EQ(Reference(c.file), c.expected);  // keeps the reference model honest
    os::CloseFile(handle_);
    handle_ = os::kNoHandle;
  }
}

TEST_F(LineReaderTest, LineEndsOffsetsAndDiskLengths) {
  struct {
    const char* name;
    std::string file;
    std::vector<Line> expected;
  } cases[] = {
      {"empty file", "", {}},
      {"LF lines", "one\n\ntwo\n", {{"one\n", 0, 4}, {"\n", 4, 1}, {"two\n", 5, 4}}},
      {"CR LF lines", "one\r\n\r\ntwo\r\n", {{"one\n", 0, 5}, {"\n", 5, 2}, {"two\n", 7, 5}}},
      {"mixed line ends", "a\r\nb\nc\r\n", {{"a\n", 0, 3}, {"b\n", 3, 2}, {"c\n", 5, 3}}},
      {"last line without LF", "one\r\ntwo", {{"one\n", 0, 5}, {"two", 5, 3}}},
      {"last line a lone CR", "one\n\r", {{"one\n", 0, 4}, {"\r", 4, 1}}},
      {"CR not before LF stays", "a\rb\r\n", {{"a\rb\n", 0, 5}}},
      {"only the CR directly before LF goes", "x\r\r\n", {{"x\r\n", 0, 4}}},
      {"CR at the end of the file stays", "ab\r", {{"ab\r", 0, 3}}},
      {"LF CR is LF then a line of CR", "a\n\rb\n", {{"a\n", 0, 2}, {"\rb\n", 2, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(c.file);
    EXPECT_EQ(ReadAll(), c.expected);
    EXPECT_EQ(Reference(c.file), c.expected);
    os::CloseFile(handle_);
    handle_ = os::kNoHandle;
  }
}

// Builds a file whose byte `at` is the first byte of `tail`, padding with
// short LF lines (and one line of the right length) before it.
std::string PadTo(size_t at, const std::string& tail) {
  std::string s;
  while (s.size() + 100 < at) s += Chars(99, 'p') + "\n";
  s += Chars(static_cast<int>(at - s.size() - 1), 'q') + "\n";
  return s + tail;
}

TEST_F(LineReaderTest, LinesAcrossTheBlockBoundary) {
  // The scan's block, the block of old, and one of a few lines.
  for (int blockSize : {kBlockSize, 8192, 1000}) {
    SCOPED_TRACE(testing::Message() << blockSize << "-byte blocks");
    const size_t B = static_cast<size_t>(blockSize);
    struct {
      const char* name;
      std::string file;
    } cases[] = {
        {"CR last byte of a block, LF first of the next", PadTo(B - 4, "abc\r\nnext\r\n")},
        {"LF last byte of a block", PadTo(B - 4, "abc\nnext\n")},
        {"line starts at the block boundary", PadTo(B, "first\r\nsecond")},
        {"300 chars cut across the boundary", PadTo(B - 100, Chars(300, 'L') + "\r\ntail\n")},
        {"255-byte cut ends at the boundary", PadTo(B - 255, Chars(260, 'L') + "\n")},
        {"file of exactly one block", PadTo(B - 3, "ab\n")},
        {"file of exactly one block, no final LF", PadTo(B - 3, "abc")},
        {"blank CR LF line across the boundary", PadTo(B - 1, "\r\nafter\r\n")},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Open(c.file, blockSize);
      std::vector<Line> lines = ReadAll();
      EXPECT_EQ(lines, Reference(c.file));
      // Offset and disk length must point exactly at the line's own bytes.
      for (const Line& l : lines) {
        std::string onDisk = c.file.substr(static_cast<size_t>(l.offset), static_cast<size_t>(l.diskLength));
        std::string back = l.text;
        if (onDisk.size() > back.size()) back.insert(back.size() - 1, "\r");
        EXPECT_EQ(onDisk, back) << l;
      }
      os::CloseFile(handle_);
      handle_ = os::kNoHandle;
    }
  }
}

// Several blocks of lines of every length around the cut, with both line ends.
std::string LongMixedFile() {
  std::mt19937 rng(1980);
  std::string s;
  while (s.size() < 3 * kBlockSize + 500) {
    int len = static_cast<int>(rng() % 320);
    std::string text;
    for (int i = 0; i < len; ++i) text += static_cast<char>(" abcdefghij;\t\r"[rng() % 14]);
    s += text + (rng() % 2 ? "\r\n" : "\n");
  }
  return s;
}

TEST_F(LineReaderTest, ManyLinesMatchTheByteByByteRule) {
  const std::string file = LongMixedFile();
  // Blocks of one byte and of a few bytes cut every line, CR LF included.
  for (int blockSize : {kBlockSize, 8192, 100, 7, 1}) {
    SCOPED_TRACE(testing::Message() << blockSize << "-byte blocks");
    Open(file, blockSize);
    std::vector<Line> lines = ReadAll();
    EXPECT_EQ(lines, Reference(file));
    EXPECT_GT(lines.size(), 100u);
    os::CloseFile(handle_);
    handle_ = os::kNoHandle;
  }
}

TEST_F(LineReaderTest, ShortReadsLoseAndShiftNothing) {
  const std::string file = LongMixedFile();
  const std::vector<Line> expected = Reference(file);
  struct {
    int nth;
    bool persistent;
  } cases[] = {{1, false}, {2, false}, {3, false}, {1, true}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "short read from call " << c.nth << (c.persistent ? " on" : ""));
    Open(file);
    os::ShortenCall(os::Op::Read, c.nth, c.persistent);
    EXPECT_EQ(ReadAll(), expected);
    os::ClearFaults();
    os::CloseFile(handle_);
    handle_ = os::kNoHandle;
  }
}

TEST_F(LineReaderTest, FailedBlockReadGivesMinusOne) {
  const std::string file = LongMixedFile();
  const std::vector<Line> all = Reference(file);
  // Reads needed: 4 blocks with data, then one of 0 bytes.
  for (int nth = 1; nth <= 5; ++nth) {
    SCOPED_TRACE(testing::Message() << "read " << nth << " fails");
    Open(file);
    os::FailCall(os::Op::Read, nth, EIO);
    int result = 0;
    std::vector<Line> lines = ReadAll(&result);
    EXPECT_EQ(result, -1);
    // Exactly the lines that lie whole in the blocks read before the failure
    // come back, unchanged; the one the failed read was needed for does not.
    const int64_t readBefore = static_cast<int64_t>(nth - 1) * kBlockSize;
    size_t whole = 0;
    while (whole < all.size() && all[whole].offset + all[whole].diskLength <= readBefore) ++whole;
    ASSERT_LE(lines.size(), all.size());
    EXPECT_EQ(lines, std::vector<Line>(all.begin(), all.begin() + static_cast<long>(lines.size())));
    EXPECT_EQ(lines.size(), whole);
    os::ClearFaults();
    os::CloseFile(handle_);
    handle_ = os::kNoHandle;
  }
}

}  // namespace
