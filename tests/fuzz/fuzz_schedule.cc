// The input is a schedule file. It is cut into lines as a cycle cuts it
// (whole blocks, again with every block read coming up short, and once
// more with one block read failing), in blocks of a size its length picks,
// so that block ends fall anywhere in inputs of a few KiB. Each line is
// checked against the file's bytes, each entry line parsed, written back,
// read back and parsed again, and the rewrite's line search is compared
// with a plain search over every line start.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commit/commit.h"
#include "os/fault.h"
#include "schedule/entry_parser.h"
#include "schedule/entry_writer.h"
#include "schedule/line_reader.h"
#include "schedule/line_screen.h"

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
  int diskLength;
  int64_t offset;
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
  ResetReader(r, static_cast<os::Handle>(fd), blockSize);  // a POSIX handle holds its descriptor
  std::vector<Line> lines;
  int64_t at = 0;
  for (;;) {
    int n = ReadLine(r);
    if (n < 0 && reads == Reads::Failing) {
      CHECK(n == -1);
      *failed = true;
      os::ClearFaults();
      return lines;
    }
    CHECK(n >= 0);
    if (n == 0) break;
    CHECK(n == r.length && n < kLineSize && r.line[n] == '\0');
    CHECK(r.offset == at);
    CHECK(r.diskLength == n || r.diskLength == n + 1);
    CHECK(at + r.diskLength <= size);
    const char* lf = static_cast<const char*>(memchr(r.line, '\n', static_cast<size_t>(n)));
    CHECK(lf == nullptr || lf == r.line + n - 1);
    const char* disk = data + at;
    if (r.diskLength == n + 1) {
      // The CR before the LF was dropped.
      CHECK(lf != nullptr);
      CHECK(memcmp(disk, r.line, static_cast<size_t>(n - 1)) == 0);
      CHECK(disk[n - 1] == '\r' && disk[n] == '\n');
    } else {
      CHECK(memcmp(disk, r.line, static_cast<size_t>(n)) == 0);
      // A CR directly before the LF is never kept.
      if (lf && n >= 2) CHECK(r.line[n - 2] != '\r');
    }
    // Only a full line or the file's last one ends without LF.
    if (!lf) CHECK(n == kLineSize - 1 || at + n == size);
    lines.push_back(Line{std::string(r.line, static_cast<size_t>(n)), r.diskLength, r.offset});
    at += r.diskLength;
    CHECK(static_cast<int64_t>(lines.size()) <= size);
  }
  CHECK(at == size);
  CHECK(ReadLine(r) == 0);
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
  ResetReader(r, static_cast<os::Handle>(g_written));
  CHECK(ReadLine(r) == n - 1);
  CHECK(r.diskLength == n && r.offset == 0);
  CHECK(memcmp(r.line, out, static_cast<size_t>(n - 2)) == 0 && r.line[n - 2] == '\n');
  char line[kLineSize];
  memcpy(line, r.line, static_cast<size_t>(n));
  CHECK(ReadLine(r) == 0);
  CHECK(IsCommentLine(line) == !HasPeriod(e));

  ScheduleEntry again;
  memset(&again, 0x5a, sizeof again);
  int result = ParseEntry(line + (line[0] == ';' ? 1 : 0), &again);
  // A mode character in a name would start the action inside it; such
  // lines are refused, so every entry read back is the same entry.
  CHECK(!HasModeChar(e.semaphore) && !HasModeChar(e.condition));
  CHECK(result == ParseOk);
  CheckSame(e, again, true);
}

// The scan's screen passes over a line without parsing it: what it says of
// a line must be what the parser says, in every form this machine runs, and
// the scan's reading must return exactly the lines the screen does not pass
// over, as ReadLine returns them.
void CheckScreen(int fd, int blockSize, const std::vector<Line>& lines, int64_t latestStart) {
  std::vector<ScreenForm> forms = {ScreenForm::Portable};
  if (HasScreenForm(ScreenForm::Avx512)) forms.push_back(ScreenForm::Avx512);
  LineReader& r = g_reader;
  CHECK(lseek(fd, 0, SEEK_SET) == 0);
  ResetReader(r, static_cast<os::Handle>(fd), blockSize);
  std::vector<Line> kept;
  LineSpan span;
  size_t i = 0;
  while (NextLineSpan(r, &span) > 0) {
    int64_t start = 0;
    Screened screened = ScreenLine(span, &start, ScreenForm::Portable);
    for (ScreenForm form : forms) {
      int64_t other = 0;
      CHECK(ScreenLine(span, &other, form) == screened);
      CHECK(screened != Screened::Entry || other == start);
    }
    int n = TakeLine(r, span);
    CHECK(i < lines.size() && lines[i].bytes == std::string(r.line, static_cast<size_t>(n)));
    ++i;
    char line[kLineSize];
    memcpy(line, r.line, static_cast<size_t>(n) + 1);
    if (screened == Screened::Comment) {
      CHECK(IsCommentLine(line));
      continue;
    }
    CHECK(!IsCommentLine(line));
    if (screened == Screened::Entry) {
      ScheduleEntry e;
      CHECK(ParseEntry(line, &e) == ParseOk);
      CHECK(MinutesSinceEpoch(e.startDate, e.startTime) == start);
      CHECK(strchr(e.condition, '%') == nullptr);
      if (start > latestStart) continue;
    }
    kept.push_back(Line{std::string(r.line, static_cast<size_t>(n)), r.diskLength, r.offset});
  }
  CHECK(i == lines.size());
  for (ScreenForm form : forms) {
    static LineScreen screen;  // kept across inputs, as the scan keeps it across cycles
    CHECK(lseek(fd, 0, SEEK_SET) == 0);
    ResetReader(r, static_cast<os::Handle>(fd), blockSize);
    size_t k = 0;
    int n;
    while ((n = ReadLineToParse(r, screen, latestStart, form)) > 0) {
      CHECK(k < kept.size());
      CHECK(kept[k] == (Line{std::string(r.line, static_cast<size_t>(n)), r.diskLength, r.offset}));
      ++k;
    }
    CHECK(n == 0 && k == kept.size());
  }
}

// Every offset where a line starts: 0 and each byte after an LF.
std::vector<int64_t> LineStarts(const char* content, int64_t size) {
  std::vector<int64_t> starts{0};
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

  // A latest start the input picks: from before 1980 to past 9999, or none.
  static const int64_t kLatest[] = {-1, 0, 20000000, 24000000, 1000000000, INT64_MAX};
  int64_t latest = kLatest[size % 6];
  if (latest != INT64_MAX) latest += static_cast<int64_t>(size * 7919 % 100000);
  CheckScreen(g_file, block, lines, latest);

  int firstEntry = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].bytes;
    if (IsCommentLine(text.c_str())) continue;
    char line[kLineSize];
    memcpy(line, text.c_str(), text.size() + 1);
    ScheduleEntry e;
    memset(&e, 0x5a, sizeof e);
    ParseDetail detail;
    int result = ParseEntry(line, &e, &detail);
    CHECK(result >= ParseOk && result <= ParseModeInName);
    CHECK(detail.column >= 0 && static_cast<size_t>(detail.column) <= strlen(text.c_str()));
    // A line refused for a mode character in a name points at that character.
    if (result == ParseModeInName) CHECK(strchr("?@!&^", text[static_cast<size_t>(detail.column)]) != nullptr);
    // Left cut at the comment only where the report shows it so.
    const char* comment = strchr(text.c_str(), ';');
    bool cut = comment && (result == ParseFieldsMissing || result == ParseNoMode);
    size_t at = comment ? static_cast<size_t>(comment - text.c_str()) : 0;
    for (size_t k = 0; k < text.size(); ++k) CHECK(line[k] == (cut && k == at ? '\0' : text[k]));
    if (result != ParseOk) continue;
    // The words stand in order before the action, which may follow the third.
    CHECK(0 < detail.semaphoreColumn && detail.semaphoreColumn < detail.conditionColumn &&
          detail.conditionColumn < detail.thirdWordColumn && detail.thirdWordColumn <= detail.column);
    if (firstEntry < 0) firstEntry = static_cast<int>(i);
    CheckParsed(e);
    RoundTrip(e);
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
    bool atLineStart = l.offset == 0 || data[l.offset - 1] == '\n';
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
