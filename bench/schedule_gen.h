// Schedules for the benchmarks, made from a fixed seed so that every run and
// every machine measures the same bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace bench {

// A small deterministic generator (splitmix64): the same numbers on every
// compiler and library, unlike the standard distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int Pick(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo + 1)); }
  bool OneIn(int n) { return Next() % static_cast<uint64_t>(n) == 0; }

 private:
  uint64_t state_;
};

constexpr uint64_t kSeed = 20261222;

// `entries` lines that are all due only in centuries to come (years 2100 to
// 2999), in all three period forms, blanks and line ends mixed as hand
// editing leaves them, with a comment line now and then. With `conditions`
// every tenth entry names a condition file under flags/, half of them
// patterns with '*'; none of them is held by the files FlagName names.
std::string FutureSchedule(int entries, bool conditions, uint64_t seed = kSeed);

// `entries` lines of one plain shape, all due only from 2100 on, each with
// an action of a program, an argument and a comment ("@job.exe arg
// ;comment"), tab-separated as the scheduler writes them: the schedule a
// script would make, against the hand-edited mix of FutureSchedule.
std::string PlainSchedule(int entries, uint64_t seed = kSeed);

// `lines` lines of which `due` are one-shot '@/bin/true' entries already due
// (in 2020, each a minute apart, spread evenly through the file); the rest
// lie in the future.
std::string CatchUpSchedule(int lines, int due, uint64_t seed = kSeed);

// Two entries years overdue: every minute since 1.1.1980, and monthly since
// a start written with a two-digit year.
std::string YearsOverdueSchedule();

// The same two entries due a minute ago and 28 days ago (local time), so
// that each is rescheduled by one period: what years overdue cost is the
// difference.
std::string DueNowSchedule(time_t now);

// The i-th file of the conditions' directory: "hold.NNNNN", sharing the
// literal prefix of every condition but never a condition's number, so that
// no entry is held and every pattern must be tried on names that begin
// like it.
std::string FlagName(int i);

}  // namespace bench
