/*
 * Loads a schedule file into a list of pieces and decides for each whether it is blank, a comment,
 * an entry or malformed. LoadSchedule takes pieces from the line reader, numbers them and has
 * ClassifyLine parse them and expand the condition before they are stored. The reader is static
 * and shared by every load, so two loads must not overlap.
 */
#include "check/schedule_lines.h"

#include <errno.h>
#include <string.h>

#include "action/expand.h"
#include "os/files.h"
#include "schedule/line_reader.h"

void CopyLine(const std::string& text, char (&buffer)[kLineSize]) {
  size_t n = text.size() < kLineSize - 1 ? text.size() : kLineSize - 1;
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void ClassifyLine(CheckedLine& line) {
  char buffer[kLineSize];
  CopyLine(line.text, buffer);
  line.conditionTooLong = false;
  if (line.text.empty() || IsCommentLine(buffer)) {
    // An empty text has no line feed in front and so counts as a comment.
    line.kind = buffer[0] == '\n' ? LineKind::Blank : LineKind::Comment;
    return;
  }
  line.entry = ScheduleEntry{};
  line.parseResult = ParseEntry(buffer, &line.entry, &line.detail);
  // Copied before the expansion below changes the condition in place, so `entry` keeps it as
  // written.
  line.scanned = line.entry;
  if (line.parseResult != ParseOk) {
    line.kind = LineKind::Malformed;
    return;
  }
  // The scan expands the condition before it tests it; one that no longer
  // fits is reported as malformed.
  if (!ExpandEnvironment(line.scanned.condition, kFileNameSize)) {
    line.conditionTooLong = true;
    line.kind = LineKind::Malformed;
    return;
  }
  line.kind = LineKind::Entry;
}

int LoadSchedule(const char* path, Schedule* schedule) {
  os::Handle file = os::OpenReadOnly(path);
  if (file == os::kNoHandle) return -1;
  static LineReader reader;  // 8 KiB: not on the stack
  ResetReader(reader, file);
  schedule->lines.clear();
  int number = 1, column = 1;
  for (;;) {
    int length = ReadLine(reader);
    if (length < 0) {
      // Closing the file may change errno, which the caller reads.
      int saved = errno;
      os::CloseFile(file);
      errno = saved;
      return -1;
    }
    if (length == 0) break;
    CheckedLine line;
    line.number = number;
    line.column = column;
    line.text.assign(reader.line, static_cast<size_t>(length));
    line.disk = line.text;
    // A longer disk length means that a CR was dropped; it goes back before the line feed, making
    // "a\n" into "a\r\n".
    if (reader.diskLength > length) line.disk.insert(line.disk.size() - 1, "\r");
    line.cut = line.text.back() != '\n';
    ClassifyLine(line);
    schedule->lines.push_back(line);
    if (line.cut) {
      // The number stays, since the next piece belongs to the same physical line.
      column += reader.diskLength;
    } else {
      ++number;
      column = 1;
    }
  }
  os::CloseFile(file);
  schedule->physicalLines = schedule->lines.empty() ? 0 : schedule->lines.back().number;
  // The last line of a file without a final line end has no rest to follow.
  if (!schedule->lines.empty()) schedule->lines.back().cut = false;
  return 0;
}

int64_t MinuteOf(const Moment& m) {
  static const CalendarDate kEpoch = {1, 1, 1980, 0};
  static const ClockTime kMidnight = {0, 0, 0, 0};
  return OverdueMinutes(m.date, m.time, kEpoch, kMidnight);
}
