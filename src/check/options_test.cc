#include "check/options.h"

#include <gtest/gtest.h>

#include <vector>

// --at takes a time the clock could show: a real date, leap years included.
TEST(ParseMoment, TakesRealDatesAndTimesOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"2026-05-03 09:12", true},  {"2024-02-29 00:00", true},  {"2000-02-29 23:59", true},
      {"1900-02-29 10:00", false}, {"2026-02-29 10:00", false}, {"2026-04-31 10:00", false},
      {"2026-13-01 10:00", false}, {"2026-00-10 10:00", false}, {"2026-05-00 10:00", false},
      {"2026-05-03 24:00", false}, {"2026-05-03 10:60", false}, {"2026-5-3 9:12", false},
      {"2026-05-03T09:12", false}, {"2026-05-03 09:12:30", false}, {"", false},
  };
  for (const Case& c : cases) {
    Moment m;
    EXPECT_EQ(ParseMoment(c.text, &m), c.ok) << c.text;
  }
  Moment m;
  ASSERT_TRUE(ParseMoment("2024-02-29 07:05", &m));
  EXPECT_EQ(m.date.day, 29);
  EXPECT_EQ(m.date.month, 2);
  EXPECT_EQ(m.date.year, 2024);
  EXPECT_EQ(m.time.hour, 7);
  EXPECT_EQ(m.time.minute, 5);
}

TEST(ParseOptions, OptionsAnywhereOneFileAndValuesInEitherForm) {
  std::vector<const char*> args = {"sched-check", "--next=4", "x.shd", "--json", "--at", "now"};
  CheckOptions o;
  std::string error;
  ASSERT_TRUE(ParseOptions(static_cast<int>(args.size()), const_cast<char**>(args.data()), &o, &error)) << error;
  EXPECT_EQ(o.file, "x.shd");
  EXPECT_EQ(o.next, 4);
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.dryRun);
  EXPECT_FALSE(o.atGiven);
  // After "--" a name that looks like an option is a file.
  std::vector<const char*> dashed = {"sched-check", "--", "--json"};
  CheckOptions d;
  ASSERT_TRUE(ParseOptions(3, const_cast<char**>(dashed.data()), &d, &error));
  EXPECT_EQ(d.file, "--json");
  EXPECT_FALSE(d.json);
}
