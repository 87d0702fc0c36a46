/*
 * Runs ParseMoment and ParseOptions over tables of inputs and expected results. Error messages are
 * compared in full, so a change of wording in the parser must be made here too. getopt_long keeps
 * its position in globals, so the repeated calls in one process also show that ParseOptions starts
 * afresh each time.
 */
#include "check/options.h"

#include <gtest/gtest.h>

#include <vector>

// --at takes a time the clock could show: a real date, leap years included.
TEST(ParseMoment, TakesRealDatesAndTimesOnly) {
  // The years 1900 and 2000 cover the century rule: only the one divisible by 400 has a 29
  // February. The ISO form wants every field at full width, while the schedule's form lets day,
  // month and hour have one digit, but not the minute. Nothing may follow the minute, be it
  // seconds or a blank.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2026-05-03 09:12", true},  {"2024-02-29 00:00", true},  {"2000-02-29 23:59", true},
      {"1900-02-29 10:00", false}, {"2026-02-29 10:00", false}, {"2026-04-31 10:00", false},
      {"2026-13-01 10:00", false}, {"2026-00-10 10:00", false}, {"2026-05-00 10:00", false},
      {"2026-05-03 24:00", false}, {"2026-05-03 10:60", false}, {"2026-5-3 9:12", false},
      {"2026-05-03 09:12:30", false}, {"", false},
      // ISO 8601 as the JSON report writes it, and the schedule's own form.
      {"2026-05-03T09:12", true},  {"2026-05-03t09:12", false}, {"25.12.2026 02:00", true},
      {"3.5.2026 9:12", true},     {"03.05.2026 09:12", true},  {"29.2.2024 00:00", true},
      {"29.2.2026 10:00", false},  {"31.4.2026 10:00", false},  {"3.5.26 09:12", false},
      {"3.5.2026T09:12", false},   {"3.5.2026 9:5", false},     {"3.5.2026  09:12", false},
      {"123.5.2026 09:12", false}, {"3.5.2026 09:12 ", false},
  };
  for (const Case& c : cases) {
    Moment m;
    EXPECT_EQ(ParseMoment(c.text, &m), c.ok) << c.text;
  }
  // Day and month differ in every row, so a parser that swapped them would fail.
  struct Read {
    const char* text;
    std::vector<int> dayMonthYearHourMinute;
  } reads[] = {
      {"2024-02-29 07:05", {29, 2, 2024, 7, 5}},
      {"2026-05-03T09:12", {3, 5, 2026, 9, 12}},
      {"25.12.2026 2:00", {25, 12, 2026, 2, 0}},
  };
  for (const Read& r : reads) {
    Moment m;
    // The moment is filled only on success, so a failure has to end the test before the fields are
    // read.
    ASSERT_TRUE(ParseMoment(r.text, &m)) << r.text;
    std::vector<int> read = {m.date.day, m.date.month, m.date.year, m.time.hour, m.time.minute};
    EXPECT_EQ(read, r.dayMonthYearHourMinute) << r.text;
  }
}

TEST(ParseOptions, OptionsAnywhereOneFileAndValuesInEitherForm) {
  std::vector<const char*> args = {"sched-check", "--next=4", "x.shd", "--json", "--at", "now"};
  CheckOptions o;
  std::string error;
  // getopt_long may reorder the pointers to move file names behind the options, so the array has
  // to be writable.
  ASSERT_TRUE(ParseOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()), &o, &error)) << error;
  EXPECT_EQ(o.file, "x.shd");
  EXPECT_EQ(o.next, 4);
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.dryRun);
  // "now" asks for the dry run but leaves the time to be filled in by the caller.
  EXPECT_FALSE(o.atGiven);
  // After "--" a name that looks like an option is a file.
  std::vector<const char*> dashed = {"sched-check", "--", "--json"};
  CheckOptions d;
  ASSERT_TRUE(ParseOptions(3, const_cast<char**>(dashed.data()), &d, &error));
  EXPECT_EQ(d.file, "--json");
  EXPECT_FALSE(d.json);
}

// getopt_long's forms: "-n 5", "-n5", "--next=5", "--next 5"; a refused
// option is named as it was written.
TEST(ParseOptions, ShortAndLongFormsAndTheOptionRefused) {
  // Among the rows: of two --next values the last wins; in "-hn" the value belongs to the final
  // letter of the cluster; and "-5" after "-n" is taken as its value, so the message is about the
  // range and not about an unknown option.
  struct Case {
    std::vector<const char*> args;  // after the program name
    int next;                       // when accepted
    const char* error;              // "" when accepted
  } cases[] = {
      {{"-n", "5"}, 5, ""},
      {{"-n5"}, 5, ""},
      {{"--next=5", "-n", "6"}, 6, ""},
      {{"x.shd", "-hn", "7"}, 7, ""},
      {{"--next"}, 0, "--next needs a value (try --help)"},
      {{"-n"}, 0, "-n needs a value (try --help)"},
      {{"-x"}, 0, "unknown option '-x' (try --help)"},
      {{"--json", "-hx"}, 0, "unknown option '-x' (try --help)"},
      {{"--json=yes"}, 0, "unknown option '--json=yes' (try --help)"},
      {{"--bogus", "x.shd"}, 0, "unknown option '--bogus' (try --help)"},
      {{"-n", "-5"}, 0, "--next wants a number of runs from 1 to 10000, not '-5'"},
      {{"a.shd", "b.shd"}, 0, "one schedule file at most, not both 'a.shd' and 'b.shd'"},
      {{"--problems", "--json"}, 0, ""},
      {{"--problems=1"}, 0, "unknown option '--problems=1' (try --help)"},
      {{"--problems", "-n", "3"}, 0, "--problems lists the problems of every line; it does not go with --next"},
      {{"--at", "now", "--problems"}, 0, "--problems lists the problems of every line; it does not go with --at"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, as parsing may reorder it.
    std::vector<const char*> argv = {"sched-check"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Ends the array with a null pointer as main's argv does; the count passed below leaves it
    // out.
    argv.push_back(nullptr);
    CheckOptions o;
    std::string error;
    bool ok = ParseOptions(static_cast<int>(argv.size()) - 1, const_cast<char**>(argv.data()), &o, &error);
    EXPECT_EQ(error, c.error) << c.args[0];
    EXPECT_EQ(ok, c.error[0] == '\0') << c.args[0];
    // A refused command line can leave options partly set: "--json -hx" has stored json and help
    // before 'x' is refused. So the fields are compared only on success.
    if (ok) {
      EXPECT_EQ(o.next, c.next) << c.args[0];
    }
  }
}
