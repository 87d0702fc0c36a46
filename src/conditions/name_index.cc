#include "conditions/name_index.h"

#include <string.h>

#include <algorithm>

#include "os/path.h"

namespace {

// Patterns looked up in an index before it is sorted: each costs one pass
// over the names, and sorting them (by name and backwards) some four passes.
// One pattern in a large directory is not worth sorting for.
constexpr int kLookupsBeforeSorting = 2;

std::string_view Text(const std::string& text, const NameIndex& index, uint32_t i) {
  return std::string_view(text.data() + index.starts[i], index.starts[i + 1] - index.starts[i] - 1);
}

// Eight bytes of `s` from `at` as a big-endian number, zero-padded: numbers
// compare as the bytes do, a shorter run below its longer forms (a name
// holds no NUL).
uint64_t Head(std::string_view s, size_t at = 0) {
  if (at >= s.size()) return 0;
  s.remove_prefix(at);
  uint64_t h = 0;
  if (s.size() >= 8) {
    memcpy(&h, s.data(), 8);
    return __builtin_bswap64(h);
  }
  for (size_t i = 0; i < 8; ++i) h = h << 8 | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0);
  return h;
}

struct Keyed {
  uint64_t key;
  uint32_t name;
};

// Sorts names that share their first `at` bytes by the eight after them,
// then each run that shares those too by the next eight.
void SortRun(Keyed* first, Keyed* last, const std::string& text, const NameIndex& index, size_t at) {
  for (Keyed* k = first; k != last; ++k) k->key = Head(Text(text, index, k->name), at);
  std::sort(first, last, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  for (Keyed* run = first; run != last;) {
    Keyed* end = run + 1;
    while (end != last && end->key == run->key) ++end;
    // Names that end within these eight bytes are whole (and so one name).
    if (end - run > 1 && (run->key & 0xFF) != 0) SortRun(run, end, text, index, at + 8);
    run = end;
  }
}

// By the first eight bytes with a radix sort (a digit all names share costs
// one count), the rest as SortRun does: a comparison sort of thousands of
// names that share a prefix costs several times as much.
void SortBy(SortedNames& sorted, const std::string& text, const NameIndex& index) {
  size_t n = NameCount(index);
  std::vector<Keyed> keyed(n), spare(n);
  for (uint32_t i = 0; i < n; ++i) keyed[i] = {Head(Text(text, index, i)), i};
  for (int shift = 0; shift < 64; shift += 8) {
    size_t count[257] = {};
    for (const Keyed& k : keyed) ++count[(k.key >> shift & 0xFF) + 1];
    if (std::find(count + 1, count + 257, n) != count + 257) continue;
    for (int d = 0; d < 256; ++d) count[d + 1] += count[d];
    for (const Keyed& k : keyed) spare[count[k.key >> shift & 0xFF]++] = k;
    keyed.swap(spare);
  }
  sorted.heads.resize(n);
  for (size_t i = 0; i < n; ++i) sorted.heads[i] = keyed[i].key;
  for (size_t run = 0; run < n;) {
    size_t end = run + 1;
    while (end < n && keyed[end].key == keyed[run].key) ++end;
    if (end - run > 1 && (keyed[run].key & 0xFF) != 0) SortRun(&keyed[run], &keyed[end], text, index, 8);
    run = end;
  }
  sorted.order.resize(n);
  for (size_t i = 0; i < n; ++i) sorted.order[i] = keyed[i].name;
}

void Sort(NameIndex& index) {
  if (index.sorted) return;
  SortBy(index.byName, index.names, index);
  index.sorted = true;
}

void SortSuffixes(NameIndex& index) {
  if (index.bySuffix.order.size() == NameCount(index)) return;
  index.reversed.assign(index.names.size(), '\0');
  for (size_t i = 0; i < NameCount(index); ++i) {
    uint32_t from = index.starts[i], end = index.starts[i + 1] - 1;
    std::reverse_copy(index.names.begin() + from, index.names.begin() + end, index.reversed.begin() + from);
  }
  SortBy(index.bySuffix, index.reversed, index);
}

// The run of `sorted` whose texts begin with `lead`.
std::span<const uint32_t> Run(const SortedNames& sorted, const std::string& text, const NameIndex& index,
                              std::string_view lead) {
  const uint64_t* heads = sorted.heads.data();
  const uint64_t* headsEnd = heads + sorted.heads.size();
  uint64_t head = Head(lead);
  // Every text beginning with the lead's first eight bytes or fewer has a
  // head from `head` to `head` with the bytes after them all ones.
  uint64_t rest = lead.size() >= 8 ? 0 : lead.empty() ? ~0ull : ~0ull >> (8 * lead.size());
  const uint64_t* low = std::lower_bound(heads, headsEnd, head);
  const uint64_t* high = std::upper_bound(low, headsEnd, head | rest);
  const uint32_t* from = sorted.order.data() + (low - heads);
  const uint32_t* to = sorted.order.data() + (high - heads);
  if (lead.size() > 8) {
    from = std::partition_point(from, to, [&](uint32_t i) { return Text(text, index, i) < lead; });
    to = std::partition_point(from, to, [&](uint32_t i) { return Text(text, index, i).starts_with(lead); });
  }
  return std::span<const uint32_t>(from, to);
}

std::span<const uint32_t> SuffixRun(NameIndex& index, std::string_view suffix) {
  SortSuffixes(index);
  std::string backwards(suffix.rbegin(), suffix.rend());
  return Run(index.bySuffix, index.reversed, index, backwards);
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

void AddName(NameIndex& index, std::string_view name) {
  index.byName.order.push_back(static_cast<uint32_t>(NameCount(index)));
  index.names.append(name).push_back('\0');
  index.starts.push_back(static_cast<uint32_t>(index.names.size()));
  index.sorted = false;
  index.bySuffix.order.clear();
}

int FindName(NameIndex& index, std::string_view name) {
  Sort(index);
  // The name itself comes first of those it begins.
  std::span<const uint32_t> run = Run(index.byName, index.names, index, name);
  return !run.empty() && Text(index.names, index, run[0]) == name ? static_cast<int>(run[0]) : -1;
}

std::span<const uint32_t> Candidates(NameIndex& index, std::string_view pattern) {
  if (!index.sorted && index.lookups++ < kLookupsBeforeSorting) return index.byName.order;
  Sort(index);
  size_t first = pattern.find_first_of("*?");
  if (first == std::string_view::npos) return Run(index.byName, index.names, index, pattern);
  std::string_view prefix = pattern.substr(0, first);
  std::string_view suffix = pattern.substr(pattern.find_last_of("*?") + 1);
  // The longer literal end first: it is likely the narrower, and when it
  // leaves next to nothing the other is not worth looking up.
  constexpr size_t kFewEnough = 4;
  if (suffix.size() > prefix.size()) {
    std::span<const uint32_t> bySuffix = SuffixRun(index, suffix);
    if (prefix.empty() || bySuffix.size() <= kFewEnough) return bySuffix;
    std::span<const uint32_t> byPrefix = Run(index.byName, index.names, index, prefix);
    return byPrefix.size() < bySuffix.size() ? byPrefix : bySuffix;
  }
  std::span<const uint32_t> byPrefix = Run(index.byName, index.names, index, prefix);
  if (suffix.empty() || byPrefix.size() <= kFewEnough) return byPrefix;
  std::span<const uint32_t> bySuffix = SuffixRun(index, suffix);
  return bySuffix.size() < byPrefix.size() ? bySuffix : byPrefix;
}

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

