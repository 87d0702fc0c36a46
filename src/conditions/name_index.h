// The names of one directory listing, indexed so that a pattern is matched
// only against the names that can match it: those beginning with its literal
// prefix (the bytes before its first '*' or '?') or ending with its literal
// suffix (the bytes after its last), whichever are fewer. Pure code: taking
// the listing and telling which names are directories are the caller's.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>


// Name numbers in byte order of a text per name (the name itself, or the
// name backwards), with the first eight bytes of each as a big-endian number,
// zero-padded, so that most comparisons are of numbers.
struct SortedNames {
  std::vector<uint32_t> order;
  std::vector<uint64_t> heads;
};

struct NameIndex {
  std::string names;                // each name followed by a NUL
  std::vector<uint32_t> starts{0};  // where each name begins; one more for the end
  int lookups = 0;                  // patterns looked up before the names were sorted
  bool sorted = false;
  SortedNames byName;               // once sorted
  std::string reversed;             // each name backwards at its own offset, once needed
  SortedNames bySuffix;             // by the reversed names
};

void AddName(NameIndex& index, std::string_view name);

inline size_t NameCount(const NameIndex& index) { return index.starts.size() - 1; }

// Name `i`, zero-terminated in place.
inline const char* NameAt(const NameIndex& index, uint32_t i) { return index.names.data() + index.starts[i]; }

// The number of the name equal to `name`, or -1.
int FindName(NameIndex& index, std::string_view name);

// The numbers of every name that may match `pattern` (a superset of those
// that do). The first few lookups of an index take all its names, unsorted:
// a directory that few patterns name is not worth sorting.
std::span<const uint32_t> Candidates(NameIndex& index, std::string_view pattern);

// Whether the directory may take names that differ in case only for one
// name (as FAT, SMB and case-folding directories do), so that a name missing
// from the listing could still be found. Returns a name to ask the file
// system for: a listed name with its ASCII letters' case swapped, which the
// listing does not hold; if it exists, the directory folds case. Returns ""
// when the listing alone answers, with `*keepsCase`: true when it holds no
// names (nothing to find under another spelling) or a name in both spellings
// (so it keeps them apart); false when no name has an ASCII letter to ask
// with, so that the caller keeps to asking for each name.
std::string CaseProbe(NameIndex& index, bool* keepsCase);

