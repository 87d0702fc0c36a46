/*
 * Builds the plain-text report from a finished CheckResult. TextReport joins the parts in a fixed
 * order: the lines with their warnings, the dry run, the next runs and the summary; the flags in
 * the result decide which of them appear. Reasons and warnings refer to lines by their index in
 * the schedule's vector, while the user is shown the physical line number. Most text comes from
 * the result, but the holder of a semaphore is looked up on disk while the report is being
 * written.
 */
#include "check/check_report.h"

#include "check/command.h"
#include "check/describe.h"
#include "check/leap_day.h"
#include "check/semaphore_holder.h"
#include "os/environment.h"

namespace {

std::string Where(const Schedule& s, const CheckedLine& line) { return s.name + ":" + std::to_string(line.number); }

// A column of 0 means that none applies and is left out, giving "name:12" instead of "name:12:5".
std::string At(const Schedule& s, const CheckedLine& line, int column) {
  std::string w = s.name + ":" + std::to_string(line.number);
  if (column > 0) w += ":" + std::to_string(column);
  return w;
}

// The line and a caret under the column; tabs kept so the caret lines up.
std::string Caret(const CheckedLine& line, int column) {
  // Each byte before the column adds one character to `under`, and a control byte is shown as one
  // '?', so both rows keep in step. For column 3 of "ab" two blanks are added and the caret stands
  // right after the text.
  std::string shown, under;
  int at = column - 1;
  for (size_t i = 0; i < line.text.size(); ++i) {
    char c = line.text[i];
    if (c == '\n') break;
    bool control = static_cast<unsigned char>(c) < 0x20 && c != '\t';
    shown += control ? '?' : c;
    if (static_cast<int>(i) < at) under += c == '\t' ? '\t' : ' ';
  }
  return "    " + shown + "\n    " + under + "^\n";
}

std::string Malformed(const CheckResult& r, size_t i) {
  const Schedule& s = *r.schedule;
  const CheckedLine& line = s.lines[i];
  // `reasons` runs parallel to the schedule's lines, so the same index serves both.
  const Reason& reason = r.reasons[i];
  std::string out = At(s, line, reason.column) + ": malformed: " + reason.text + "\n";
  if (reason.column > 0) out += Caret(line, reason.column);
  return out;
}

// Where the semaphore exists: who holds it.
std::string HolderLine(const CheckedLine& line) {
  // Uses the expanded name, since that is the file a run would look for.
  std::string name = line.names().semaphore;
  SemaphoreHolder h = LookAtSemaphore(name);
  return h.exists ? "    holder     " + HolderWords(h, name) + "\n" : "";
}

std::string EncodingLine(const CheckedLine& line) {
  const char* encoding = LineEncoding(line);
  if (!encoding) return "";
  // LineEncoding gives "utf-8" or "ansi", so the first letter is enough to tell them apart.
  if (encoding[0] == 'u') return "    text       read as UTF-8\n";
  return "    text       read as ANSI, in code page " + std::to_string(os::CodePage()) +
         ", as it is not valid UTF-8\n";
}

// HolderLine and EncodingLine return either a whole line with its line feed or nothing, so they
// can be set between the fixed rows without a test.
std::string EntryBlock(const CheckResult& r, const CheckedLine& line) {
  const ScheduleEntry& e = line.entry();
  Moment start = StartOf(e);
  std::string startText = MomentText(start);
  if (!IsNormal(start)) startText += " (counts as " + MomentText(Normalised(start)) + ")";
  std::string mode = std::string(1, ModeCharacter(e.mode)) + " (" + ModeWords(e) + ")";
  return Where(*r.schedule, line) + ": entry\n" +
         "    start      " + startText + "\n" +
         "    period     " + PeriodText(e) + " (" + PeriodWords(e) + ")\n" +
         "    semaphore  " + SemaphoreShown(line) + "\n" + HolderLine(line) +
         "    condition  " + ConditionShown(line) + "\n" +
         "    mode       " + mode + "\n" +
         "    action     " + e.actionText + "\n" + EncodingLine(line) +
         "    next run   " + NextRunWords(line.entry(), r.now) + "\n";
}

std::string LineShown(const CheckResult& r, size_t i) {
  const Schedule& s = *r.schedule;
  const CheckedLine& line = s.lines[i];
  switch (line.kind) {
    case LineKind::Blank: return Where(s, line) + ": blank\n";
    case LineKind::Comment: return Where(s, line) + ": comment\n";
    case LineKind::Entry: return EntryBlock(r, line) + CommandLines(line.entry());
    case LineKind::Malformed: return Malformed(r, i);
  }
  return "";
}

std::string Lines(const CheckResult& r) {
  const Schedule& s = *r.schedule;
  std::string out;
  // `w` walks the warnings once alongside the lines, so they must be sorted by line index: one
  // that comes too late would never match and would hold back all those after it. Warnings are
  // printed even where problemsOnly hides the line itself.
  size_t w = 0;
  for (size_t i = 0; i < s.lines.size(); ++i) {
    const CheckedLine& line = s.lines[i];
    if (!r.problemsOnly || line.kind == LineKind::Malformed) out += LineShown(r, i);
    for (; w < r.warnings.size() && r.warnings[w].line == i; ++w)
      out += At(s, line, r.warnings[w].column) + ": warning: " + r.warnings[w].text + "\n";
  }
  return out;
}

std::string Next(const CheckResult& r) {
  const Schedule& s = *r.schedule;
  std::string out = s.name + ": the next " + Count(r.nextCount, "run", "runs") + " of every entry from " +
                    MomentText(r.now) + ", in the order the scheduler runs them:\n";
  for (const NextRun& run : r.next) {
    const CheckedLine& line = s.lines[run.line];
    std::string at = MomentText(run.at);
    if (!IsNormal(run.at)) at += " (counts as " + MomentText(Normalised(run.at)) + ")";
    // The note about 29 February is left out when the printed date already says so.
    bool shownSo = run.at.date.day == 29 && run.at.date.month == 2;
    if (ComesOnFebruary29(run.at, r.now) && !shownSo) at += " (on 29 February by the wall clock)";
    out += "    " + at + "  line " + std::to_string(line.number) + "  " + line.entry().actionText;
    if (run.now) out += "  (due now, " + DurationWords(run.overdue) + " overdue)";
    if (!HasPeriod(line.entry())) out += "  (once)";
    out += "\n";
  }
  return out;
}

std::string Dry(const CheckResult& r) {
  const Schedule& s = *r.schedule;
  std::string out = s.name + ": a dry run of one scheduler run started at " + MomentText(r.now) +
                    " (nothing is run, created or written):\n";
  for (const DryEvent& e : r.dry.events) {
    std::string line = e.hasLine ? "line " + std::to_string(s.lines[e.line].number) : "";
    std::string cycle = "cycle " + std::to_string(e.cycle);
    // An event that covers several cycles is shown as a range with both ends included: cycle 4
    // with 3 cycles gives "cycles 4-6".
    if (e.cycles > 1) cycle = "cycles " + std::to_string(e.cycle) + "-" + std::to_string(e.cycle + e.cycles - 1);
    switch (e.kind) {
      case DryEvent::Run: {
        out += cycle + ": " + line + " runs " + e.action + " (" +
               (e.overdue == 0 ? std::string("due this minute") : DurationWords(e.overdue) + " overdue") + ")\n";
        if (!e.semaphore.empty()) {
          // The mode decides who removes the semaphore: the caller for ModeExitCode, the
          // scheduler's run for the two modes that wait, and a watcher for the rest.
          ActionMode mode = s.lines[e.line].entry().mode;
          const char* release = mode == ModeExitCode                                     ? "left for the caller"
                                : mode == ModeShellWait || mode == ModeProgramWait ? "deleted when the action has ended"
                                    : "deleted by its watcher when the program ends (here taken as still running)";
          out += "    semaphore " + e.semaphore + " taken, " + release + "\n";
        }
        // The last two characters are cut off and "\n" is added below, so `becomes` must end in
        // two characters that are not meant to be shown.
        std::string becomes = e.becomes.substr(0, e.becomes.size() - 2);
        out += "    " + line + " becomes: " + becomes + "\n";
        break;
      }
      case DryEvent::Held:
        out += cycle + ": " + line + " (" + e.action + ") is held back: " + e.why + "\n";
        break;
      case DryEvent::Skipped:
        out += cycle + ": " + line + " (" + e.action + ") is passed over: " + e.why + "\n";
        break;
      case DryEvent::Stall:
        out += cycle + ": " + line + " (" + e.action + ") is chosen but cannot run: " + e.why + "\n";
        break;
      case DryEvent::End:
        out += cycle + ": the run ends with exit code " + std::to_string(e.exitCode) + ": " +
               (e.hasLine ? line + " " + e.action + ": " : std::string()) + e.why + "\n";
        break;
    }
  }
  return out;
}

std::string Summary(const CheckResult& r) {
  const Schedule& s = *r.schedule;
  int entries = 0, comments = 0;
  for (const CheckedLine& line : s.lines) {
    if (line.kind == LineKind::Entry) ++entries;
    // Blank lines are counted with the comments; the malformed ones come from r.malformed and are
    // not counted again here.
    if (line.kind == LineKind::Comment || line.kind == LineKind::Blank) ++comments;
  }
  std::string out = s.name + ": " + Count(static_cast<int64_t>(s.lines.size()), "line", "lines") + ": " +
                    Count(entries, "entry", "entries") + ", " + Count(comments, "comment or blank line", "comments or blank lines") + ", " +
                    std::to_string(r.malformed) + " malformed";
  // Without listLines TextReport prints no warnings, so their number is left out too.
  if (r.listLines) out += "; " + Count(static_cast<int64_t>(r.warnings.size()), "warning", "warnings");
  return out + "; times as at " + MomentText(r.now) + "\n";
}

}  // namespace

const char* LineEncoding(const CheckedLine& line) {
  // Null means there is nothing to tell: either no code page is in use for such lines, or the line
  // is pure ASCII and reads the same both ways.
  if (!os::NonUtf8InCodePage()) return nullptr;
  bool ascii = true;
  for (char c : line.text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return nullptr;
  return line.entry().codePage ? "ansi" : "utf-8";
}

std::string SemaphoreShown(const CheckedLine& line) {
  std::string shown = NameText(line.entry().semaphore);
  std::string expanded = line.names().semaphore;
  // The expansion is added only when it differs from the name as written, so a name without
  // variables is shown once.
  if (expanded != line.entry().semaphore) shown += " (expands to " + expanded + ")";
  return shown;
}

std::string ConditionShown(const CheckedLine& line) {
  std::string shown = NameText(line.entry().condition);
  std::string expanded = line.names().condition;
  if (expanded != line.entry().condition) shown += " (expands to " + expanded + ")";
  return shown;
}

std::string NextRunWords(const ScheduleEntry& e, const Moment& now) {
  Moment then;
  bool hasThen;
  // `then` may be used only if hasThen is set; otherwise the entry has no further run and is
  // commented out after this one.
  NextRun run = FirstRun(e, now, &then, &hasThen);
  std::string words;
  if (run.now) {
    words = run.overdue == 0 ? "now (due this minute)"
                             : "now (due since " + MomentText(StartOf(e)) + ", " + DurationWords(run.overdue) +
                                   " overdue)";
  } else {
    words = MomentText(run.at);
    if (!IsNormal(run.at)) words += ", which counts as " + MomentText(Normalised(run.at));
    // `overdue` is negative for a run still to come, so it is negated: -90 is shown as a duration
    // of 90 minutes.
    words += " (in " + DurationWords(-run.overdue) + ")";
  }
  return words + (hasThen ? "; then " + MomentText(then) : "; then it is commented out");
}

std::string TextReport(const CheckResult& r) {
  std::string out;
  if (r.listLines) {
    out += Lines(r);
  } else {
    // Without the listing, malformed lines are still reported, so a dry run or a list of next runs
    // does not hide that some lines were left out.
    for (size_t i = 0; i < r.schedule->lines.size(); ++i)
      if (r.schedule->lines[i].kind == LineKind::Malformed) out += Malformed(r, i);
  }
  if (r.dryRun) out += Dry(r);
  if (r.nextCount > 0) out += Next(r);
  return r.problemsOnly ? out : out + Summary(r);
}
