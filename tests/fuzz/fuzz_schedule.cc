// The input is a schedule file. It is cut into lines as a cycle cuts it
// (whole blocks, again with every block read coming up short, and once
// more with one block read failing), in blocks of a size its length picks,
// so that block ends fall anywhere in inputs of a few KiB. Each line is
// checked against the file's bytes and read as the scan reads it, with
// environment values that hold blanks and line ends; each entry is written
// back, read back and parsed again, and put in the place of its line as the
// rewrite puts it: the file then holds the same lines but that one, and
// that one is a single line. The rewrite's line search is compared with a
// plain search over every line start.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commit/commit.h"
#include "decision/decision.h"
#include "os/fault.h"
#include "os/test_hooks.h"
#include "schedule/entry_parser.h"
#include "schedule/entry_writer.h"
#include "schedule/line_reader.h"

namespace {

[[noreturn]] void Failed(const char* what, int line) {
  fprintf(stderr, "fuzz_schedule.cc:%d: check failed: %s\n", line, what);
  abort();
}
#define CHECK(cond)                         \
  do {                                      \
    if (!(cond)) Failed(#cond, __LINE__);   \
  } while (0)

struct Line {
  std::string bytes;  // as returned, zero bytes included
  int64_t diskLength;
  int64_t offset;
  bool tooLong;
  bool operator==(const Line&) const = default;
};

// One file for the input, one for a written line; memory only.
int g_file = -1;
int g_written = -1;
LineReader g_reader;

// Cut to size after the write, which keeps the file's pages: far quicker
// than emptying it first.
void Store(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    CHECK(n > 0);
    done += static_cast<size_t>(n);
  }
  CHECK(ftruncate(fd, static_cast<off_t>(size)) == 0);
  CHECK(lseek(fd, 0, SEEK_SET) == 0);
}

enum class Reads { Whole, Short, Failing };

bool HasMark(const char* data, int64_t size) { return size >= 3 && memcmp(data, kUtf8Mark, 3) == 0; }

// Reads the whole file and checks every line against its bytes. With
// Reads::Failing the `failAt`-th block read fails: the lines before it come
// back as usual, then -1, which ends the reading (`failed` is set).
// `blockReads` gets the number of block reads made.
std::vector<Line> ReadLines(int fd, const char* data, int64_t size, int blockSize, Reads reads, int failAt = 0,
                            bool* failed = nullptr, int* blockReads = nullptr) {
  os::ClearFaults();
  if (reads == Reads::Short) os::ShortenCall(os::Op::Read, 1, true);
  if (reads == Reads::Failing) os::FailCall(os::Op::Read, failAt, EIO);
  CHECK(lseek(fd, 0, SEEK_SET) == 0);
  LineReader& r = g_reader;
  r.Reset(static_cast<os::Handle>(fd), blockSize);  // a POSIX handle holds its descriptor
  std::vector<Line> lines;
  int64_t at = HasMark(data, size) ? 3 : 0;
  ScheduleLine l;
  for (;;) {
    int got = r.Read(&l);
    if (got < 0 && reads == Reads::Failing) {
      CHECK(got == -1);
      *failed = true;
      os::ClearFaults();
      return lines;
    }
    CHECK(got >= 0);
    if (got == 0) break;
    int n = l.length;
    CHECK(n > 0 && n < kLineSize && l.text[n] == '\0');
    CHECK(l.offset == at && l.diskLength >= n);
    CHECK(at + l.diskLength <= size);
    const char* disk = data + at;
    // A line is every byte up to and with its LF, or to the end.
    const char* lf = static_cast<const char*>(memchr(disk, '\n', static_cast<size_t>(size - at)));
    CHECK(l.diskLength == (lf ? lf - disk + 1 : size - at));
    CHECK(l.tooLong == (l.diskLength > (lf ? kLongestLine : kLongestLine - 1)));
    if (l.tooLong) {
      CHECK(n == kLongestLine && memcmp(disk, l.text, static_cast<size_t>(n)) == 0);
    } else if (l.diskLength == n + 1) {
      // The CR before the LF was dropped.
      CHECK(memcmp(disk, l.text, static_cast<size_t>(n - 1)) == 0);
      CHECK(disk[n - 1] == '\r' && disk[n] == '\n' && l.text[n - 1] == '\n');
    } else {
      CHECK(l.diskLength == n && memcmp(disk, l.text, static_cast<size_t>(n)) == 0);
      // A CR directly before the LF is never kept.
      if (lf && n >= 2) CHECK(l.text[n - 2] != '\r');
    }
    lines.push_back(Line{std::string(l.text, static_cast<size_t>(n)), l.diskLength, l.offset, l.tooLong});
    at += l.diskLength;
    CHECK(static_cast<int64_t>(lines.size()) <= size);
  }
  CHECK(at == size);
  CHECK(r.SkippedUtf8Mark() == HasMark(data, size));
  CHECK(r.Read(&l) == 0);
  if (blockReads) *blockReads = os::CallsSeen(os::Op::Read);
  os::ClearFaults();
  return lines;
}

bool HasModeChar(const char* s) { return strpbrk(s, "?@!&^") != nullptr; }

void CheckParsed(const ScheduleEntry& e) {
  CHECK(strlen(e.actionText) < kActionTextSize);
  CHECK(strlen(e.semaphore) < kFileNameSize && strlen(e.condition) < kFileNameSize);
  CHECK(strchr(e.actionText, '\n') == nullptr);
  const char* modes = "?!@&^";
  CHECK(e.actionText[0] != '\0' && modes[e.mode] == e.actionText[0]);
  CHECK(e.startDate.month >= 1 && e.startDate.month <= 12);
  CHECK(e.periodMinutes >= 0);
  for (const char* name : {e.semaphore, e.condition}) {
    CHECK(strcasecmp(name, "nul") != 0);
    CHECK(strpbrk(name, " \t\r\n\v\f;") == nullptr);
  }
}

void CheckSame(const ScheduleEntry& a, const ScheduleEntry& b, bool actionToo) {
  if (actionToo) CHECK(strcmp(a.actionText, b.actionText) == 0);
  CHECK(a.mode == b.mode);
  CHECK(a.exitCode == b.exitCode);
  CHECK(strcmp(a.semaphore, b.semaphore) == 0);
  CHECK(strcmp(a.condition, b.condition) == 0);
  CHECK(a.startTime.hour == b.startTime.hour && a.startTime.minute == b.startTime.minute);
  CHECK(a.startTime.second == b.startTime.second && a.startTime.hundredths == b.startTime.hundredths);
  CHECK(a.startDate.day == b.startDate.day && a.startDate.month == b.startDate.month);
  CHECK(a.startDate.year == b.startDate.year && a.startDate.weekday == b.startDate.weekday);
  CHECK(a.periodMonths == b.periodMonths);
  CHECK(a.periodMinutes == b.periodMinutes);
}

// Writes the entry, reads the line back as the next cycle would, parses it.
void RoundTrip(const ScheduleEntry& e) {
  char out[kLineSize];
  int n = FormatEntry(e, out);
  if (n < 0) {
    // Refused only when it cannot fit: numbers, tabs and line end take
    // well under 60 bytes.
    CHECK(strlen(e.semaphore) + strlen(e.condition) + strlen(e.actionText) + 60 > kLineSize - 1);
    return;
  }
  CHECK(n <= kLongestWrittenLine && strlen(out) == static_cast<size_t>(n));
  CHECK(n >= 2 && out[n - 2] == '\r' && out[n - 1] == '\n');
  CHECK((out[0] == ';') == !HasPeriod(e));

  Store(g_written, out, static_cast<size_t>(n));
  LineReader& r = g_reader;
  r.Reset(static_cast<os::Handle>(g_written));
  ScheduleLine l;
  CHECK(r.Read(&l) == 1 && l.length == n - 1 && !l.tooLong);
  CHECK(l.diskLength == n && l.offset == 0);
  CHECK(memcmp(l.text, out, static_cast<size_t>(n - 2)) == 0 && l.text[n - 2] == '\n');
  ScheduleLine rest;
  CHECK(r.Read(&rest) == 0);
  CHECK(IsCommentLine(l.text) == !HasPeriod(e));

  ScheduleEntry again;
  memset(&again, 0x5a, sizeof again);
  int skip = l.text[0] == ';' ? 1 : 0;
  int result = ParseEntry(l.text + skip, l.length - skip, &again);
  // A mode character in a name would start the action inside it; such
  // lines are refused, so every entry read back is the same entry.
  CHECK(!HasModeChar(e.semaphore) && !HasModeChar(e.condition));
  CHECK(result == ParseOk);
  CheckSame(e, again, true);
}

// The rewrite of the line at `index` with `written` in its place: read
// again, every other line is as it was, and the new one is one line.
void CheckRewrite(const char* data, int64_t size, const std::vector<Line>& lines, size_t index,
                  const char* written, int length) {
  const Line& chosen = lines[index];
  std::string after(data, static_cast<size_t>(chosen.offset));
  after.append(written, static_cast<size_t>(length));
  size_t tail = static_cast<size_t>(chosen.offset + chosen.diskLength);
  after.append(data + tail, static_cast<size_t>(size) - tail);
  Store(g_written, after.data(), after.size());
  std::vector<Line> again =
      ReadLines(g_written, after.data(), static_cast<int64_t>(after.size()), kBlockSize, Reads::Whole);
  CHECK(again.size() == lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == index) {
      CHECK(!again[i].tooLong && again[i].diskLength == length);
      continue;
    }
    CHECK(again[i].bytes == lines[i].bytes && again[i].diskLength == lines[i].diskLength &&
          again[i].tooLong == lines[i].tooLong);
  }
}

// Values a name may take in: blanks, line ends, an empty one, long ones,
// and one the input picks.
void SetEnvironment(const char* data, size_t size) {
  setenv("FZA", "a b", 1);
  setenv("FZB", "x\r\n1.1.1980 00:00 00:00 nul nul !injected\r\ny", 1);
  setenv("FZC", std::string(70, 'c').c_str(), 1);
  setenv("FZD", "", 1);
  setenv("FZE", "dir/sub", 1);
  // The input's last bytes, zero bytes left out.
  std::string tail;
  for (size_t i = size > 90 ? size - 90 : 0; i < size; ++i)
    if (data[i] != '\0') tail += data[i];
  setenv("FZF", tail.c_str(), 1);
}

// A usable name as a run resolves it: it fits, and holds no line end.
void CheckName(const char* name) {
  CHECK(strlen(name) < kFileNameSize);
  CHECK(strpbrk(name, "\r\n") == nullptr);
}

// Every offset where a line starts: the first line's start and each byte
// after an LF.
std::vector<int64_t> LineStarts(const char* content, int64_t size) {
  std::vector<int64_t> starts{HasMark(content, size) ? 3 : 0};
  for (int64_t at = 0; at < size; ++at)
    if (content[at] == '\n') starts.push_back(at + 1);
  return starts;
}

// Where FindLine should find `line`: the nearest line start holding its
// bytes (the earlier of two as near); a line without LF only at the end.
int64_t NearestLine(const std::vector<int64_t>& starts, const char* content, int64_t size, const char* line,
                    int length, int64_t offset) {
  bool ended = length > 0 && line[length - 1] == '\n';
  int64_t best = -1;
  for (int64_t at : starts) {
    if (at + length > size) break;
    if (memcmp(content + at, line, static_cast<size_t>(length)) != 0) continue;
    if (!ended && at + length != size) continue;
    if (best < 0 || llabs(at - offset) < llabs(best - offset)) best = at;
  }
  return best;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_file = memfd_create("events.shd", MFD_CLOEXEC);
  g_written = memfd_create("written.shd", MFD_CLOEXEC);
  CHECK(g_file >= 0 && g_written >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  const int64_t total = static_cast<int64_t>(size);
  Store(g_file, data, size);
  // 64 to 8191 bytes: the scan's own 32 KiB block would hold all of most inputs.
  const int block = 64 + static_cast<int>(size * 2654435761u % 8128);
  int blockReads = 0;
  std::vector<Line> lines = ReadLines(g_file, data, total, block, Reads::Whole, 0, nullptr, &blockReads);
  CHECK(blockReads == 1 + (total + block - 1) / block);
  CHECK(ReadLines(g_file, data, total, block, Reads::Short) == lines);
  // Any one of those reads failing is seen, never taken as the end.
  bool failed = false;
  int failAt = 1 + static_cast<int>(total % blockReads);
  std::vector<Line> before = ReadLines(g_file, data, total, block, Reads::Failing, failAt, &failed);
  CHECK(failed && before.size() <= lines.size());
  CHECK(std::equal(before.begin(), before.end(), lines.begin()));

  SetEnvironment(data, size);
  const Moment now{{3, 5, 1980, 0}, {9, 12, 30, 0}};
  int firstEntry = -1;
  ScanReading reading;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    ScheduleLine line;
    memcpy(line.text, l.bytes.data(), l.bytes.size());
    line.text[l.bytes.size()] = '\0';
    line.length = static_cast<int>(l.bytes.size());
    line.tooLong = l.tooLong;
    LineVerdict verdict = ReadScanLine(line, now, &reading);
    CHECK(std::string(line.text, l.bytes.size()) == l.bytes);  // the line itself is never changed
    if (verdict == LineVerdict::Comment) {
      CHECK(IsCommentLine(l.bytes.c_str()));
      continue;
    }
    int result = reading.parse;
    const ParseDetail& detail = reading.detail;
    CHECK(result >= ParseOk && result <= ParseLineTooLong);
    CHECK((result == ParseLineTooLong) == l.tooLong);
    CHECK(detail.column >= 0 && static_cast<size_t>(detail.column) <= l.bytes.size());
    // Nothing of a line with a zero byte or a stray CR is read.
    if (l.bytes.find('\0') != std::string::npos || l.bytes.find('\r') != std::string::npos)
      CHECK(result == ParseLineTooLong || result == ParseNulByte || result == ParseStrayCr);
    // A line refused for a mode character in a name points at that character.
    if (result == ParseModeInName) CHECK(strchr("?@!&^", l.bytes[static_cast<size_t>(detail.column)]) != nullptr);
    if (result != ParseOk) continue;
    // The words stand in order before the action, which may follow the third.
    CHECK(0 < detail.semaphoreColumn && detail.semaphoreColumn < detail.conditionColumn &&
          detail.conditionColumn < detail.thirdWordColumn && detail.thirdWordColumn <= detail.column);
    const ScheduleEntry& e = reading.entry;
    CheckParsed(e);
    RoundTrip(e);
    if (verdict == LineVerdict::Unusable) continue;
    CHECK(verdict == LineVerdict::Entry);
    CheckName(reading.names.semaphore);
    CheckName(reading.names.condition);
    CHECK((reading.names.semaphore[0] == '\0') == (e.semaphore[0] == '\0'));
    CHECK((reading.names.condition[0] == '\0') == (e.condition[0] == '\0'));
    if (firstEntry < 0) firstEntry = static_cast<int>(i);
    // Chosen, the entry is written back as written, its start moved on;
    // one that would not be read back whole is never chosen.
    char written[kLineSize];
    int length = WrittenBack(e, now, written);
    CHECK(length < 0 || (length <= kLongestWrittenLine && written[length - 1] == '\n'));
    if (length >= 0 && (static_cast<int>(i) == firstEntry || i == lines.size() - 1))
      CheckRewrite(data, total, lines, i, written, length);
  }

  // The rewrite looks for the chosen line near where the scan saw it.
  if (lines.empty()) return 0;
  std::vector<int64_t> starts = LineStarts(data, total);
  auto checkFind = [&](const char* line, int length, int64_t offset) {
    CHECK(FindLine(data, total, line, length, offset) == NearestLine(starts, data, total, line, length, offset));
  };
  uint64_t pick = static_cast<uint64_t>(total) * 2654435761u;
  for (size_t i : {size_t{0}, lines.size() - 1, static_cast<size_t>(pick % lines.size()),
                   static_cast<size_t>(firstEntry < 0 ? 0 : firstEntry)}) {
    const Line& l = lines[i];
    const char* disk = data + l.offset;
    if (l.tooLong) continue;
    bool atLineStart = l.offset == starts[0] || data[l.offset - 1] == '\n';
    bool ended = disk[l.diskLength - 1] == '\n' || l.offset + l.diskLength == total;
    if (atLineStart && ended) CHECK(FindLine(data, total, disk, l.diskLength, l.offset) == l.offset);
    int64_t shift = static_cast<int64_t>(pick % 509);
    for (int64_t offset : {l.offset, l.offset - shift, l.offset + shift, int64_t{0}, total})
      checkFind(disk, l.diskLength, offset);
    // Its bytes as read, without the CR, and a shorter piece of them.
    checkFind(l.bytes.data(), static_cast<int>(l.bytes.size()), l.offset);
    if (l.bytes.size() > 1) checkFind(l.bytes.data() + 1, static_cast<int>(l.bytes.size()) - 1, l.offset);
  }
  return 0;
}
