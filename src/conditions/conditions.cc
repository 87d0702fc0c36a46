// The answers a scan keeps, and its index of each directory's names. The
// same on every system; what is listed and tested comes from os/listing.h.
#include "conditions/conditions.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conditions/name_index.h"
#include "os/listing.h"
#include "os/path.h"

using os::DirectoryName;
using os::DirectoryPartLength;
using os::EntryKind;
using os::HiddenByName;
using os::MatchesPattern;

namespace {

// Names of one directory asked with one lstat each before the rest are
// looked up in its listing: a listing costs some hundred lstat for a few
// thousand names.
constexpr int kNamesBeforeListing = 16;

bool HasWildcard(const char* s) { return strpbrk(s, "*?") != nullptr; }

// Names are compared as the system compares them: folded where it ignores
// ASCII case.
void Fold(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

std::string Folded(const char* text) {
  std::string s = text;
  if (os::NamesFoldCase()) Fold(s.data(), s.size());
  return s;
}

struct TransparentHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

uint64_t HashOf(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  memcpy(&w, s.data() + i, s.size() - i);
  h = (h ^ w) * 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

// The conditions a scan has answered: open addressing over slots of eight
// bytes (a scan may ask thousands, and each lookup lands on a slot at
// random, so the table should stay in the nearer caches), each naming an
// answer kept in order of asking.
struct Answers {
  struct Slot {
    uint32_t tag = 0;    // the hash's high half
    uint32_t entry = 0;  // 1 + the answer's number; 0: free
  };
  struct Answer {
    uint64_t hash;
    uint32_t at, length;  // its condition's text in `texts`
    bool holds;
  };
  std::string texts;
  std::vector<Answer> answers;
  std::vector<Slot> slots = std::vector<Slot>(1024);

  // The slot of `text`, or the free slot where it would go.
  Slot& Find(std::string_view text, uint64_t hash) {
    size_t mask = slots.size() - 1;
    uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.entry == 0) return slot;
      const Answer& a = answers[slot.entry - 1];
      if (slot.tag == tag && std::string_view(texts.data() + a.at, a.length) == text) return slot;
    }
  }
  void Add(Slot& slot, std::string_view text, uint64_t hash, bool holds) {
    answers.push_back(Answer{hash, static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(text.size()), holds});
    texts.append(text);
    slot = Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(answers.size())};
    if (2 * answers.size() > slots.size()) Grow();
  }
  // Twice the slots, filled again from the answers (all differ, so none
  // needs its text compared).
  void Grow() {
    slots.assign(slots.size() * 2, Slot{});
    size_t mask = slots.size() - 1;
    for (uint32_t n = 0; n < answers.size(); ++n) {
      size_t i = answers[n].hash & mask;
      while (slots[i].entry != 0) i = (i + 1) & mask;
      slots[i] = Slot{static_cast<uint32_t>(answers[n].hash >> 32), n + 1};
    }
  }
};

}  // namespace

struct DirectoryListings::Kept {
  enum class NamesBy { Undecided, Lstat, Listing };
  struct Directory {
    bool listed = false;
    bool opened = false;  // else nothing in it matches
    int openError = 0;
    NameIndex index;              // hidden names left out; folded where case does not count
    std::vector<EntryKind> kinds;  // of each; an unknown one found out once
    int namesAsked = 0;           // by lstat
    NamesBy names = NamesBy::Undecided;
  };
  // By the directory part of the conditions, as written ("" for the current one).
  std::unordered_map<std::string, Directory, TransparentHash, std::equal_to<>> directories;
  std::string lastName;           // the directory asked last, which the next
  Directory* last = nullptr;      // condition most likely shares
  Answers answers;
  int listed = 0;
};

DirectoryListings::DirectoryListings() = default;
DirectoryListings::~DirectoryListings() = default;

namespace {

using Kept = DirectoryListings::Kept;

Kept::Directory& DirectoryNamed(Kept& kept, const char* dir) {
  if (kept.last && kept.lastName == dir) return *kept.last;
  auto found = kept.directories.find(std::string_view(dir));
  if (found == kept.directories.end()) found = kept.directories.emplace(dir, Kept::Directory{}).first;
  kept.lastName = dir;
  kept.last = &found->second;
  return found->second;
}

// `part` is the directory part of a condition as written: "" or ending in a separator.
void AddListed(void* context, std::string_view name, EntryKind kind) {
  Kept::Directory& d = *static_cast<Kept::Directory*>(context);
  AddName(d.index, name);
  d.kinds.push_back(kind);
}

void List(Kept& kept, Kept::Directory& d, const std::string& part) {
  d.listed = true;
  ++kept.listed;
  d.opened = os::ListNames(DirectoryName(part.c_str()).c_str(), AddListed, &d, &d.openError);
  if (d.opened && os::NamesFoldCase()) Fold(d.index.names.data(), d.index.names.size());
}

bool ListedIsDirectory(Kept::Directory& d, const std::string& part, uint32_t i) {
  EntryKind& kind = d.kinds[i];
  if (kind == EntryKind::Unknown)
    kind = os::IsDirectoryEntry((part + NameAt(d.index, i)).c_str()) ? EntryKind::Directory : EntryKind::NotDirectory;
  return kind == EntryKind::Directory;
}

// Whether names in the directory may be looked up in its listing: not where
// a name could exist under another spelling of its case than the listing's,
// nor where the directory could not be read but might still be searched.
// Where the system ignores case the listing is folded, and answers.
Kept::NamesBy NamesFromListing(Kept::Directory& d, const std::string& part) {
  if (!d.opened) return d.openError == ENOENT || d.openError == ENOTDIR ? Kept::NamesBy::Listing : Kept::NamesBy::Lstat;
  if (os::NamesFoldCase()) return Kept::NamesBy::Listing;
  bool keepsCase;
  std::string probe = CaseProbe(d.index, &keepsCase);
  if (!probe.empty()) keepsCase = !os::EntryMayExist((part + probe).c_str());
  return keepsCase ? Kept::NamesBy::Listing : Kept::NamesBy::Lstat;
}

bool NameExists(Kept& kept, const char* path, const std::string& part, const char* last) {
  Kept::Directory& d = DirectoryNamed(kept, part.c_str());
  if (d.names == Kept::NamesBy::Undecided) {
    if (d.namesAsked++ < kNamesBeforeListing) return os::SeenByName(path);
    if (!d.listed) List(kept, d, part);
    d.names = NamesFromListing(d, part);
  }
  if (d.names == Kept::NamesBy::Lstat) return os::SeenByName(path);
  if (!d.opened) return false;
  int i = FindName(d.index, Folded(last));
  return i >= 0 && !ListedIsDirectory(d, part, static_cast<uint32_t>(i));
}

bool PatternMatches(Kept& kept, const std::string& part, const char* last) {
  Kept::Directory& d = DirectoryNamed(kept, part.c_str());
  if (!d.listed) List(kept, d, part);
  if (!d.opened) return false;
  std::string pattern = Folded(last);
  for (uint32_t i : Candidates(d.index, pattern))
    if (MatchesPattern(pattern.c_str(), NameAt(d.index, i)) && !ListedIsDirectory(d, part, i)) return true;
  return false;
}

}  // namespace

bool AnyMatch(const char* pattern, DirectoryListings& listings) {
  size_t partLength = DirectoryPartLength(pattern);
  const char* last = pattern + partLength;
  if (*last == '\0' || HiddenByName(last)) return false;
  bool wild = HasWildcard(last);
  if (os::ConditionFault(wild) != 0) return false;
  if (!listings.kept) listings.kept = std::make_unique<Kept>();
  Kept& kept = *listings.kept;
  std::string_view text(pattern);
  uint64_t hash = HashOf(text);
  Answers::Slot& known = kept.answers.Find(text, hash);
  if (known.entry != 0) return kept.answers.answers[known.entry - 1].holds;
  std::string part(pattern, partLength);
  bool holds = wild ? PatternMatches(kept, part, last) : NameExists(kept, pattern, part, last);
  kept.answers.Add(known, text, hash, holds);
  return holds;
}

int DirectoriesListed(const DirectoryListings& listings) { return listings.kept ? listings.kept->listed : 0; }
