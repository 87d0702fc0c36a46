#include "check/schedule_lines.h"

#include <errno.h>
#include <string.h>

#include "os/files.h"

ScheduleLine AsRead(const CheckedLine& checked) {
  ScheduleLine line;
  size_t n = checked.text.size() < kLineSize - 1 ? checked.text.size() : kLineSize - 1;
  memcpy(line.text, checked.text.data(), n);
  line.text[n] = '\0';
  line.length = static_cast<int>(n);
  line.tooLong = checked.tooLong;
  return line;
}

namespace {

// The whole file, for the bytes of lines longer than the reader keeps.
int ReadWhole(const char* path, std::string* content) {
  os::Handle file = os::OpenReadOnly(path);
  if (file == os::kNoHandle) return -1;
  char block[kBlockSize];
  ssize_t n;
  while ((n = os::ReadBytes(file, block, sizeof block)) > 0) content->append(block, static_cast<size_t>(n));
  int saved = errno;
  os::CloseFile(file);
  errno = saved;
  return n < 0 ? -1 : 0;
}

}  // namespace

void ClassifyLine(CheckedLine& line) {
  ScheduleLine read = AsRead(line);
  // No clock: the kind of a line does not depend on it.
  LineVerdict v = ReadScanLine(read, Moment{{1, 1, 1980, 0}, {0, 0, 0, 0}}, &line.reading);
  switch (v) {
    case LineVerdict::Comment: line.kind = read.text[0] == '\n' ? LineKind::Blank : LineKind::Comment; break;
    case LineVerdict::Entry: line.kind = LineKind::Entry; break;
    default: line.kind = LineKind::Malformed;
  }
}

int LoadSchedule(const char* path, Schedule* schedule) {
  std::string content;
  if (ReadWhole(path, &content) != 0) return -1;
  os::Handle file = os::OpenReadOnly(path);
  if (file == os::kNoHandle) return -1;
  static LineReader reader;  // 32 KiB: not on the stack
  reader.Reset(file);
  schedule->lines.clear();
  ScheduleLine read;
  int got;
  while ((got = reader.Read(&read)) > 0) {
    CheckedLine line;
    line.number = static_cast<int>(schedule->lines.size()) + 1;
    line.text.assign(read.text, static_cast<size_t>(read.length));
    line.tooLong = read.tooLong;
    // The file may have changed since it was read whole: then what is left of it.
    size_t at = static_cast<size_t>(read.offset);
    if (at < content.size()) line.disk = content.substr(at, static_cast<size_t>(read.diskLength));
    ClassifyLine(line);
    schedule->lines.push_back(line);
  }
  int saved = errno;
  schedule->utf8Mark = reader.SkippedUtf8Mark();
  os::CloseFile(file);
  errno = saved;
  return got < 0 ? -1 : 0;
}

int64_t MinuteOf(const Moment& m) {
  static const CalendarDate kEpoch = {1, 1, 1980, 0};
  static const ClockTime kMidnight = {0, 0, 0, 0};
  return OverdueMinutes(m.date, m.time, kEpoch, kMidnight);
}
