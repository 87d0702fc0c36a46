/*
 * Keeps names in one text buffer and narrows a wildcard pattern to the names that could match it.
 * AddName appends a name and invalidates the sorted orders; Candidates and FindName rebuild them
 * on demand, so even a lookup can change the index. The order vectors hold name numbers, given in
 * adding order. What Candidates returns may include names that do not match, so each still needs a
 * full pattern test.
 */
#include "os/name_index.h"

#include <algorithm>

#include "os/files.h"

namespace os {

// Only the latest '*' is retried, by letting it take one more byte. "a*b" against "abcb" first
// pairs the b at 1, runs out of pattern at c, then moves on until the b at 3 ends both.
bool MatchesPattern(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' || *pattern == *name) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

namespace {

// Patterns looked up in an index before it is sorted: each costs one pass
// over the names, sorting some log2(names) of them.
constexpr int kLookupsBeforeSorting = 8;

// With "ab" and "c" stored, starts holds 0, 3, 5: name 1 begins at 3 and has 5 - 3 - 1 = 1 byte,
// leaving out its closing '\0'.
std::string_view Key(const std::string& text, const NameIndex& index, uint32_t i) {
  return std::string_view(text.data() + index.starts[i], index.starts[i + 1] - index.starts[i] - 1);
}

void Sort(NameIndex& index) {
  if (index.sorted) return;
  std::sort(index.byName.begin(), index.byName.end(),
            [&](uint32_t a, uint32_t b) { return Key(index.names, index, a) < Key(index.names, index, b); });
  index.sorted = true;
}

void SortSuffixes(NameIndex& index) {
  if (!index.bySuffix.empty() || index.byName.empty()) return;
  // Each name is reversed in its own place, so starts serves both texts: "job.sem" becomes
  // "mes.boj", and a suffix search becomes a prefix search.
  index.reversed.assign(index.names.size(), '\0');
  for (size_t i = 0; i < NameCount(index); ++i) {
    uint32_t from = index.starts[i], end = index.starts[i + 1] - 1;
    std::reverse_copy(index.names.begin() + from, index.names.begin() + end, index.reversed.begin() + from);
  }
  index.bySuffix = index.byName;
  std::sort(index.bySuffix.begin(), index.bySuffix.end(),
            [&](uint32_t a, uint32_t b) { return Key(index.reversed, index, a) < Key(index.reversed, index, b); });
}

// The run of `order` whose keys begin with `lead`.
std::span<const uint32_t> Run(const std::vector<uint32_t>& order, const std::string& text, const NameIndex& index,
                              std::string_view lead) {
  // Both binary searches need `order` sorted by the keys of this same `text`.
  auto first = std::partition_point(order.begin(), order.end(),
                                    [&](uint32_t i) { return Key(text, index, i) < lead; });
  auto last = std::partition_point(first, order.end(),
                                   [&](uint32_t i) { return Key(text, index, i).starts_with(lead); });
  return std::span<const uint32_t>(order.data() + (first - order.begin()), static_cast<size_t>(last - first));
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void AddName(NameIndex& index, std::string_view name) {
  index.byName.push_back(static_cast<uint32_t>(NameCount(index)));
  index.names.append(name).push_back('\0');
  index.starts.push_back(static_cast<uint32_t>(index.names.size()));
  index.sorted = false;
  index.bySuffix.clear();
}

int FindName(NameIndex& index, std::string_view name) {
  Sort(index);
  std::span<const uint32_t> run = Run(index.byName, index.names, index, name);
  for (uint32_t i : run)
    if (Key(index.names, index, i) == name) return static_cast<int>(i);
  return -1;
}

// The span points into the index, so a later AddName or a lookup that sorts can invalidate or
// reorder it.
std::span<const uint32_t> Candidates(NameIndex& index, std::string_view pattern) {
  if (!index.sorted && index.lookups++ < kLookupsBeforeSorting) return index.byName;
  Sort(index);
  size_t first = pattern.find_first_of("*?");
  if (first == std::string_view::npos) return Run(index.byName, index.names, index, pattern);
  std::string_view prefix = pattern.substr(0, first);
  std::string_view suffix = pattern.substr(pattern.find_last_of("*?") + 1);
  std::span<const uint32_t> byPrefix = Run(index.byName, index.names, index, prefix);
  if (suffix.empty() || byPrefix.size() <= 1) return byPrefix;
  SortSuffixes(index);
  std::string backwards(suffix.rbegin(), suffix.rend());
  std::span<const uint32_t> bySuffix = Run(index.bySuffix, index.reversed, index, backwards);
  // Either run holds every possible match, so the shorter one will do.
  return bySuffix.size() < byPrefix.size() ? bySuffix : byPrefix;
}

// Swaps the letter case of the first name that has an ASCII letter and returns it if the index
// lacks that spelling. *keepsCase turns false only when there are names but none has such a
// letter.
std::string CaseProbe(NameIndex& index, bool* keepsCase) {
  *keepsCase = true;
  if (NameCount(index) == 0) return "";
  for (uint32_t i = 0; i < NameCount(index); ++i) {
    std::string name = NameAt(index, i);
    if (std::none_of(name.begin(), name.end(), IsAsciiLetter)) continue;
    for (char& c : name)
      if (IsAsciiLetter(c)) c ^= 0x20;
    if (FindName(index, name) >= 0) return "";
    return name;
  }
  *keepsCase = false;
  return "";
}

}  // namespace os
