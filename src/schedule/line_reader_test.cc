#include "schedule/line_reader.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <random>
#include <string>
#include <vector>

#include "os/fault.h"
#include "os/files.h"
#include "os/test_hooks.h"
#include "support/temp_dir.h"

namespace {

struct Line {
  std::string text;  // as the reader returns it
  int64_t offset;
  int64_t diskLength;
  bool tooLong = false;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
  std::string shown;
  for (char c : l.text.substr(0, 40))
    shown += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  return os << "{\"" << shown << (l.text.size() > 40 ? "..." : "") << "\" len " << l.text.size() << " at " << l.offset
            << " disk " << l.diskLength << (l.tooLong ? " too long" : "") << "}";
}

// The rule as simply as it can be said: a line is every byte up to its LF,
// or up to the end of the file; an LF takes the place of a CR just before
// it. Read whole, it has at most 255 bytes with its LF counted (254 without
// one, as the rewrite adds one); longer, only its first 255 bytes are kept.
// A UTF-8 mark at the very start is no part of the first line.
std::vector<Line> Reference(const std::string& file) {
  std::vector<Line> lines;
  size_t at = file.compare(0, 3, kUtf8Mark) == 0 ? 3 : 0;
  while (at < file.size()) {
    size_t lf = file.find('\n', at);
    size_t end = lf == std::string::npos ? file.size() : lf + 1;
    Line l{file.substr(at, end - at), static_cast<int64_t>(at), static_cast<int64_t>(end - at)};
    l.tooLong = l.diskLength > (lf == std::string::npos ? 254 : 255);
    if (l.tooLong) {
      l.text.resize(255);
    } else if (l.text.size() >= 2 && l.text.compare(l.text.size() - 2, 2, "\r\n") == 0) {
      l.text.erase(l.text.size() - 2, 1);
    }
    lines.push_back(l);
    at = end;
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
    reader_.Reset(handle_, blockSize);
  }

  // Reads to the end of the file or to the first failure, which `*result`
  // then holds (0 at the end).
  std::vector<Line> ReadAll(int* result = nullptr) {
    std::vector<Line> lines;
    int n;
    ScheduleLine line;
    while ((n = reader_.Read(&line)) > 0) {
      EXPECT_EQ(line.text[line.length], '\0');
      lines.push_back(Line{std::string(line.text, static_cast<size_t>(line.length)), line.offset, line.diskLength,
                           line.tooLong});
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

// A line is never cut into several: one longer than the reader reads whole
// comes back once, its first bytes kept and its length told.
TEST_F(LineReaderTest, ALongLineIsOneLine) {
  const std::string mb(1 << 20, 'm');
  struct {
    const char* name;
    std::string file;
    std::vector<Line> expected;
  } cases[] = {
      {"254 chars + LF read whole", Chars(254) + "\n", {{Chars(254) + "\n", 0, 255}}},
      {"253 chars + CR LF read whole", Chars(253) + "\r\n", {{Chars(253) + "\n", 0, 255}}},
      {"254 chars without line end read whole", Chars(254), {{Chars(254), 0, 254}}},
      {"254 chars + CR LF: too long", Chars(254) + "\r\nx\n", {{Chars(254) + "\r", 0, 256, true}, {"x\n", 256, 2}}},
      {"255 chars + LF", Chars(255) + "\n", {{Chars(255), 0, 256, true}}},
      {"255 chars without line end", Chars(255), {{Chars(255), 0, 255, true}}},
      {"300 chars + CR LF", Chars(300) + "\r\nnext\n", {{Chars(255), 0, 302, true}, {"next\n", 302, 5}}},
      {"a comment of 1 MB", ";" + mb + "\nx\n", {{";" + Chars(254, 'm'), 0, (1 << 20) + 2, true}, {"x\n", (1 << 20) + 2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int blockSize : {kBlockSize, 100, 1}) {
      if (blockSize == 1 && c.file.size() > 5000) continue;
      Open(c.file, blockSize);
      EXPECT_EQ(ReadAll(), c.expected) << blockSize << "-byte blocks";
      os::CloseFile(handle_);
      handle_ = os::kNoHandle;
    }
    EXPECT_EQ(Reference(c.file), c.expected);  // keeps the reference model honest
  }
}

// The mark some editors write first is passed over, however the reads
// come; anywhere else, or incomplete, it is part of its line.
TEST_F(LineReaderTest, PassesOverAUtf8MarkAtTheStart) {
  const std::string mark = kUtf8Mark;
  struct {
    const char* name;
    std::string file;
    bool skipped;
    std::vector<Line> expected;
  } cases[] = {
      {"mark, then lines", mark + "a\r\nb\n", true, {{"a\n", 3, 3}, {"b\n", 6, 2}}},
      {"mark alone", mark, true, {}},
      {"mark, 254 chars + LF still whole", mark + Chars(254) + "\n", true, {{Chars(254) + "\n", 3, 255}}},
      {"half a mark", "\xEF\xBB" "a\n", false, {{"\xEF\xBB" "a\n", 0, 4}}},
      {"short file", "a", false, {{"a", 0, 1}}},
      {"mark on the second line", "a\n" + mark + "b\n", false, {{"a\n", 0, 2}, {mark + "b\n", 2, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int blockSize : {kBlockSize, 2, 1}) {
      Open(c.file, blockSize);
      EXPECT_EQ(ReadAll(), c.expected) << blockSize << "-byte blocks";
      EXPECT_EQ(reader_.SkippedUtf8Mark(), c.skipped);
      os::CloseFile(handle_);
      handle_ = os::kNoHandle;
    }
    // One byte a read.
    Open(c.file);
    os::ShortenCall(os::Op::Read, 1, true);
    EXPECT_EQ(ReadAll(), c.expected) << "short reads";
    os::ClearFaults();
    os::CloseFile(handle_);
    handle_ = os::kNoHandle;
    EXPECT_EQ(Reference(c.file), c.expected);
  }
}

TEST(LooksLikeUtf16, TheFirstLineTells) {
  auto line = [](const std::string& bytes) {
    ScheduleLine l;
    memcpy(l.text, bytes.data(), bytes.size());
    l.text[bytes.size()] = '\0';
    l.length = static_cast<int>(bytes.size());
    return l;
  };
  using namespace std::string_literals;
  EXPECT_TRUE(LooksLikeUtf16(line("\xFF\xFE" "1\0.\0"s)));
  EXPECT_TRUE(LooksLikeUtf16(line("\xFE\xFF" "\0" "1"s)));
  EXPECT_TRUE(LooksLikeUtf16(line("1\0.\0" "1\0.\0" "\r\0\n"s)));  // little-endian, cut at the LF
  EXPECT_TRUE(LooksLikeUtf16(line("\0" "1\0.\0" "1\0\r\0\n"s)));  // big-endian
  EXPECT_FALSE(LooksLikeUtf16(line("1.1.2020 07:00 1:00 nul nul !x\n")));
  EXPECT_FALSE(LooksLikeUtf16(line("ab\0cd\n"s)));
  EXPECT_FALSE(LooksLikeUtf16(line("\0\0\0\0\n"s)));
  EXPECT_FALSE(LooksLikeUtf16(line("1\0\n"s)));  // too short to tell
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
        {"a long line across the boundary", PadTo(B - 100, Chars(300, 'L') + "\r\ntail\n")},
        {"a long line over several blocks", PadTo(B - 10, Chars(3 * static_cast<int>(B), 'L') + "\nafter\n")},
        {"the 255th byte at the boundary", PadTo(B - 254, Chars(253, 'L') + "\r\nnext\n")},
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
        if (l.tooLong) continue;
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
