/*
 * Turns a CheckResult into JSON lines, each an object that opens with a "type" field. JsonReport
 * walks the schedule once, setting each line's warnings right behind its record, then appends the
 * dry run, the coming runs and a summary as the flags ask. The helpers return finished records as
 * text, so output order is decided in JsonReport alone. Much is read from the result, but an
 * entry's semaphore, command and first run are worked out while its record is built.
 */
#include "check/check_report.h"
#include "check/command.h"
#include "check/describe.h"
#include "check/leap_day.h"
#include "check/json.h"
#include "check/semaphore_holder.h"

namespace {

const char* KindName(LineKind kind) {
  switch (kind) {
    case LineKind::Blank: return "blank";
    case LineKind::Comment: return "comment";
    case LineKind::Entry: return "entry";
    case LineKind::Malformed: return "malformed";
  }
  return "";
}

// Fields that do not apply to an entry are mostly written as null rather than left out, so a
// reader can tell "none" from a missing key. Malformed lines get the reason fields and entries the
// schedule fields; blank lines and comments end after the text.
std::string LineRecord(const CheckResult& r, size_t i) {
  const CheckedLine& line = r.schedule->lines[i];
  JsonLine j;
  j.Text("type", "line").Number("line", line.number).Number("column", 1).Text("kind", KindName(line.kind));
  // Only the LF is taken off; a CR before it stays and shows in the JSON as \r.
  std::string text = line.text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  j.Text("text", text);
  if (line.kind == LineKind::Malformed) {
    const Reason& reason = r.reasons[i];
    const ScanReading& reading = line.reading;
    // A line can parse and still be unusable because of its names. That has no parse result, hence
    // the null, except for a name that is too long, which is reported under the same code as an
    // overlong line part, ParseTooLong.
    if (reading.verdict == LineVerdict::Unusable && reading.refusal.why != NameRefusal::TooLong)
      j.Null("result").Text("resultName", "unusable-name");
    else if (reading.verdict == LineVerdict::Unusable)
      j.Number("result", ParseTooLong).Text("resultName", ParseResultName(ParseTooLong));
    else
      j.Number("result", reading.parse).Text("resultName", ParseResultName(reading.parse));
    // Columns count from 1, so 0 means the reason has no place in the line.
    if (reason.column > 0) j.Number("reasonColumn", reason.column);
    else j.Null("reasonColumn");
    j.Text("reason", reason.text);
  }
  if (line.kind == LineKind::Entry) {
    const ScheduleEntry& e = line.entry();
    Moment start = StartOf(e);
    j.Text("start", IsoText(start)).Text("startCountsAs", IsoText(Normalised(start)));
    j.Text("period", PeriodText(e)).Number("periodMonths", e.periodMonths).Number("periodMinutes", e.periodMinutes);
    j.Text("semaphore", NameText(e.semaphore)).Text("semaphoreExpanded", NameText(line.names().semaphore));
    // The lookup takes the expanded name, not the one written in the line. Without a semaphore
    // file, holderHost and holderPid are absent altogether, not null.
    SemaphoreHolder holder = LookAtSemaphore(line.names().semaphore);
    if (!holder.exists) {
      j.Null("holder");
    } else {
      j.Text("holder", HolderStateName(holder));
      if (holder.holder.kind == RecordKind::None || holder.holder.kind == RecordKind::Lock)
        j.Null("holderHost").Null("holderPid");
      else
        j.Text("holderHost", holder.holder.host).Number("holderPid", holder.holder.pid);
    }
    j.Text("condition", NameText(e.condition)).Text("conditionExpanded", NameText(line.names().condition));
    j.Text("mode", std::string(1, ModeCharacter(e.mode))).Text("modeWords", ModeWords(e));
    if (e.mode == ModeExitCode) j.Number("exitCode", e.exitCode);
    else j.Null("exitCode");
    j.Text("action", e.actionText);
    if (const char* encoding = LineEncoding(line)) j.Text("textEncoding", encoding);
    else j.Null("textEncoding");
    CommandShown command = ShowCommand(e);
    if (command.argv.empty()) j.Null("argv");
    else j.Texts("argv", command.argv);
    if (command.refused.empty()) j.Null("refused");
    else j.Text("refused", command.refused);
    // Programs: the file the search finds, and where programs get a command
    // line (Windows), that line and its words as a C runtime splits it.
    if (command.file.empty()) j.Null("found");
    else j.Text("found", command.file);
    if (command.commandLine.empty()) j.Null("commandLine");
    else j.Text("commandLine", command.commandLine);
    if (command.split.empty()) j.Null("split");
    else j.Texts("split", command.split);
    // Left unset by FirstRun for an entry without a period, so it may be read only when hasThen is
    // true.
    Moment then;
    bool hasThen;
    NextRun run = FirstRun(line.entry(), r.now, &then, &hasThen);
    // Overdue is written even for a start still ahead, and is then negative: a start 90 minutes
    // from now gives due false and overdue -90.
    j.Text("nextRun", IsoText(run.at)).Bool("due", run.now).Number("overdue", run.overdue);
    if (hasThen) j.Text("then", IsoText(then));
    else j.Null("then");
  }
  return j.Done();
}

std::string WarningRecord(const CheckResult& r, const Warning& w) {
  JsonLine j;
  j.Text("type", "warning").Number("line", r.schedule->lines[w.line].number);
  // A warning about no particular column carries 0 and gets null.
  if (w.column > 0) j.Number("column", w.column);
  else j.Null("column");
  return j.Text("code", w.code).Text("message", w.text).Done();
}

std::string DryRecords(const CheckResult& r) {
  // Indexed by DryEvent::Kind, so the order must follow that enum. "end" only holds its place: an
  // End event is told by its type and gets no event field.
  static const char* const kEvents[] = {"run", "held", "stall", "end", "skipped"};
  std::string out;
  for (const DryEvent& e : r.dry.events) {
    JsonLine j;
    j.Text("type", e.kind == DryEvent::End ? "end" : "cycle").Number("cycle", e.cycle);
    if (e.kind != DryEvent::End) j.Text("event", kEvents[e.kind]);
    if (e.kind == DryEvent::Stall) j.Number("cycles", e.cycles);
    // The index is valid only with hasLine; an end that belongs to no line gets a null line and no
    // action.
    if (e.hasLine) j.Number("line", r.schedule->lines[e.line].number).Text("action", e.action);
    else j.Null("line");
    if (e.kind == DryEvent::Run) {
      j.Number("overdue", e.overdue);
      if (e.semaphore.empty()) j.Null("semaphore");
      else j.Text("semaphore", e.semaphore);
      j.Text("becomes", e.becomes);
    }
    if (e.kind == DryEvent::End) j.Number("exitCode", e.exitCode);
    if (e.kind != DryEvent::Run) j.Text("why", e.why);
    out += j.Done();
  }
  out += JsonLine().Text("type", "schedule").Text("after", r.dry.after).Done();
  return out;
}

std::string NextRecords(const CheckResult& r) {
  std::string out;
  // Numbers the runs across all entries in the order of r.next, not per entry.
  int n = 0;
  for (const NextRun& run : r.next) {
    const CheckedLine& line = r.schedule->lines[run.line];
    JsonLine j;
    j.Text("type", "run").Number("n", ++n).Text("at", IsoText(run.at)).Text("countsAs", IsoText(Normalised(run.at)));
    j.Number("line", line.number).Text("action", line.entry().actionText).Bool("due", run.now);
    if (run.now) j.Number("overdue", run.overdue);
    // Written only when true; a missing field means no.
    if (ComesOnFebruary29(run.at, r.now)) j.Bool("onFebruary29", true);
    out += j.Done();
  }
  return out;
}

}  // namespace

std::string JsonReport(const CheckResult& r) {
  const Schedule& s = *r.schedule;
  std::string out;
  size_t w = 0;
  for (size_t i = 0; i < s.lines.size(); ++i) {
    bool shown = r.listLines && !r.problemsOnly;
    // Malformed lines are reported in every mode, even when the listing is off.
    if (shown || s.lines[i].kind == LineKind::Malformed) out += LineRecord(r, i);
    // The cursor w only moves forward, so r.warnings must be sorted by line index. One out of
    // order would block itself and all those after it.
    for (; r.listLines && w < r.warnings.size() && r.warnings[w].line == i; ++w) out += WarningRecord(r, r.warnings[w]);
  }
  if (r.dryRun) out += DryRecords(r);
  if (r.nextCount > 0) out += NextRecords(r);
  // No summary here, so a schedule without problems yields empty output.
  if (r.problemsOnly) return out;
  int entries = 0, comments = 0;
  for (const CheckedLine& line : s.lines) {
    if (line.kind == LineKind::Entry) ++entries;
    // Blank lines count as comments, so entries, comments and malformed lines together cover the
    // file.
    if (line.kind == LineKind::Comment || line.kind == LineKind::Blank) ++comments;
  }
  JsonLine j;
  j.Text("type", "summary").Text("file", s.name).Number("lines", static_cast<int64_t>(s.lines.size())).Number("entries", entries);
  j.Number("comments", comments).Number("malformed", r.malformed);
  if (r.listLines) j.Number("warnings", static_cast<int64_t>(r.warnings.size()));
  j.Text("now", IsoText(r.now));
  if (r.dryRun) j.Number("exitCode", r.dry.exitCode);
  return out + j.Done();
}
