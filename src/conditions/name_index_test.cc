// The name index against the plain matcher: the candidates it gives a pattern
// must hold every name that matches, sorted or not, on generated names and
// patterns over a small alphabet (so that prefixes, suffixes and wildcard
// bytes in names collide often).
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "os/files.h"
#include "conditions/name_index.h"
#include "os/path.h"

namespace {

std::string RandomWord(std::mt19937& rng, const std::string& alphabet, size_t maxLength) {
  std::string w(std::uniform_int_distribution<size_t>(0, maxLength)(rng), ' ');
  for (char& c : w) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
  return w;
}

// Names and patterns as the conditions code hands them to the index: the
// index compares bytes, and where the system ignores ASCII case (Windows,
// whose matcher folds too) both come to it folded.
std::string AsCompared(std::string s) {
#ifdef _WIN32
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
#endif
  return s;
}

std::set<std::string> Matching(const std::vector<std::string>& names, const std::string& pattern) {
  std::set<std::string> out;
  for (const std::string& n : names)
    if (os::MatchesPattern(pattern.c_str(), n.c_str())) out.insert(n);
  return out;
}

TEST(NameIndex, CandidatesHoldEveryMatchingName) {
  std::mt19937 rng(12);
  for (int round = 0; round < 200; ++round) {
    // Names may hold '*', '?' and '[' themselves, as file names can. Many
    // share a stem at either end, of lengths about the multiples of the
    // eight bytes the index compares as one number.
    const int stems[] = {0, 3, 7, 8, 9, 15, 16, 17, 24};
    std::string stem = RandomWord(rng, "abA.", 0);
    for (int i = stems[round % 9]; i > 0; --i) stem += "abA."[std::uniform_int_distribution<int>(0, 3)(rng)];
    auto withStem = [&](std::string w) {
      switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0: return stem + w;
        case 1: return w + stem;
        default: return w;
      }
    };
    std::set<std::string> unique;
    int count = std::uniform_int_distribution<int>(0, 60)(rng);
    while (static_cast<int>(unique.size()) < count) {
      std::string n = AsCompared(withStem(RandomWord(rng, "abAB.*?[", 6)));
      if (!n.empty()) unique.insert(n);
    }
    std::vector<std::string> names(unique.begin(), unique.end());
    std::shuffle(names.begin(), names.end(), rng);
    NameIndex index;
    for (const std::string& n : names) AddName(index, n);
    // Enough lookups that the index sorts itself part way through.
    for (int lookup = 0; lookup < 30; ++lookup) {
      std::string pattern = AsCompared(withStem(RandomWord(rng, "abA.?*[", 7)));
      std::set<std::string> got;
      for (uint32_t i : Candidates(index, pattern)) {
        const char* n = NameAt(index, i);
        if (os::MatchesPattern(pattern.c_str(), n)) got.insert(n);
      }
      EXPECT_EQ(got, Matching(names, pattern)) << "pattern '" << pattern << "', round " << round;
    }
    for (const std::string& n : names) {
      int at = FindName(index, n);
      ASSERT_GE(at, 0) << "'" << n << "' not found";
      EXPECT_EQ(NameAt(index, static_cast<uint32_t>(at)), n);
    }
    for (const std::string& absent : std::vector<std::string>{"", "zz", "a\x01", stem + "x", stem.substr(0, stem.size() / 2)}) {
      if (unique.count(absent)) continue;
      EXPECT_EQ(FindName(index, absent), -1) << "'" << absent << "'";
    }
  }
}

TEST(NameIndex, APatternWithBothEndsLiteralTakesTheNarrowerSide) {
  NameIndex index;
  for (int i = 0; i < 1000; ++i) AddName(index, "hold." + std::to_string(10000 + i));
  for (int i = 0; i < 20; ++i) Candidates(index, "warm-up*");  // past the unsorted lookups
  EXPECT_EQ(Candidates(index, "hold*.10010").size(), 1u);
  EXPECT_EQ(Candidates(index, "hold.1001?").size(), 10u);
  EXPECT_EQ(Candidates(index, "*0").size(), 100u);
  EXPECT_EQ(Candidates(index, "x*0").size(), 0u);
  EXPECT_EQ(Candidates(index, "*").size(), 1000u);
}

TEST(NameIndex, CaseProbe) {
  struct Case {
    std::vector<std::string> names;
    std::string probe;
    bool keepsCase;  // when there is no probe
  };
  const Case cases[] = {
      {{}, "", true},                       // nothing to find under another spelling
      {{"123", "4_5"}, "", false},          // no letter to ask with
      {{"42", "Job.7"}, "jOB.7", false},    // the first name with a letter
      {{"ab", "AB"}, "", true},             // both spellings: kept apart
      {{"ab", "Ab"}, "AB", false},          // other spellings do not tell
  };
  for (const Case& c : cases) {
    NameIndex index;
    for (const std::string& n : c.names) AddName(index, n);
    bool keepsCase = !c.keepsCase;
    EXPECT_EQ(CaseProbe(index, &keepsCase), c.probe) << testing::PrintToString(c.names);
    if (c.probe.empty()) {
      EXPECT_EQ(keepsCase, c.keepsCase) << testing::PrintToString(c.names);
    }
  }
}

}  // namespace
