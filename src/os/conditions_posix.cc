// Conditions: whether an entry matching a name or pattern exists, alone or
// for one scan of the schedule with what it has learnt kept.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "os/fault.h"
#include "os/files.h"
#include "os/name_index.h"

namespace os {
namespace {

// Names of one directory asked with one lstat each before the rest are
// looked up in its listing: a listing costs some hundred lstat for a few
// thousand names.
constexpr int kNamesBeforeListing = 16;

bool FaultFails(Op op) {
  int e = fault::Check(op);
  if (e <= 0) return false;  // kShortCall means nothing to a lookup
  errno = e;
  return true;
}

bool HasWildcard(const char* s) { return strpbrk(s, "*?") != nullptr; }

// A pattern's directory ("." for none, "/" for the root), or false when it
// does not fit.
bool DirectoryOf(const char* pattern, const char* slash, char* dir, size_t size) {
  if (!slash) {
    strcpy(dir, ".");
    return true;
  }
  size_t len = slash == pattern ? 1 : static_cast<size_t>(slash - pattern);
  if (len >= size) return false;
  memcpy(dir, pattern, len);
  dir[len] = '\0';
  return true;
}

// One lstat answers what a listing would: the entry exists and is no directory.
bool ExistsAndIsNoDirectory(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// A match of a listed entry counts unless it is a directory.
bool IsDirectory(int dirFd, const char* name, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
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
    NameIndex index;              // hidden names left out
    std::vector<uint8_t> types;   // the dirent type of each; DT_UNKNOWN found out once
    int namesAsked = 0;           // by lstat
    NamesBy names = NamesBy::Undecided;
  };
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

void List(Kept& kept, Kept::Directory& d, const char* dir) {
  d.listed = true;
  ++kept.listed;
  DIR* listing = opendir(dir);
  if (!listing) {
    d.openError = errno;
    return;
  }
  d.opened = true;
  while (struct dirent* e = readdir(listing)) {
    if (e->d_name[0] == '.') continue;
    AddName(d.index, e->d_name);
    d.types.push_back(e->d_type);
  }
  closedir(listing);
}

bool ListedIsDirectory(Kept::Directory& d, const char* dir, uint32_t i) {
  uint8_t& type = d.types[i];
  if (type == DT_UNKNOWN) type = IsDirectory(AT_FDCWD, (std::string(dir) + "/" + NameAt(d.index, i)).c_str(), type) ? DT_DIR : DT_REG;
  return type == DT_DIR;
}

// Whether names in the directory may be looked up in its listing: not where
// a name could exist under another spelling of its case, nor where the
// directory could not be read but might still be searched.
Kept::NamesBy NamesFromListing(Kept::Directory& d, const char* dir) {
  if (!d.opened) return d.openError == ENOENT || d.openError == ENOTDIR ? Kept::NamesBy::Listing : Kept::NamesBy::Lstat;
  bool keepsCase;
  std::string probe = CaseProbe(d.index, &keepsCase);
  if (!probe.empty()) {
    struct stat st;
    keepsCase = lstat((std::string(dir) + "/" + probe).c_str(), &st) != 0 && errno == ENOENT;
  }
  return keepsCase ? Kept::NamesBy::Listing : Kept::NamesBy::Lstat;
}

bool NameExists(Kept& kept, const char* path, const char* slash, const char* last) {
  char dir[4096];
  if (!DirectoryOf(path, slash, dir, sizeof dir)) return ExistsAndIsNoDirectory(path);
  Kept::Directory& d = DirectoryNamed(kept, dir);
  if (d.names == Kept::NamesBy::Undecided) {
    if (d.namesAsked++ < kNamesBeforeListing) return ExistsAndIsNoDirectory(path);
    if (!d.listed) List(kept, d, dir);
    d.names = NamesFromListing(d, dir);
  }
  if (d.names == Kept::NamesBy::Lstat) return ExistsAndIsNoDirectory(path);
  if (!d.opened) return false;
  int i = FindName(d.index, last);
  return i >= 0 && !ListedIsDirectory(d, dir, static_cast<uint32_t>(i));
}

bool PatternMatches(Kept& kept, const char* pattern, const char* slash, const char* last) {
  char dir[4096];
  if (!DirectoryOf(pattern, slash, dir, sizeof dir)) return false;
  Kept::Directory& d = DirectoryNamed(kept, dir);
  if (!d.listed) List(kept, d, dir);
  if (!d.opened) return false;
  for (uint32_t i : Candidates(d.index, last))
    if (MatchesPattern(last, NameAt(d.index, i)) && !ListedIsDirectory(d, dir, i)) return true;
  return false;
}

}  // namespace

bool AnyMatch(const char* pattern) {
  const char* slash = strrchr(pattern, '/');
  const char* last = slash ? slash + 1 : pattern;
  if (*last == '\0' || *last == '.') return false;
  if (!HasWildcard(last)) return !FaultFails(Op::Stat) && ExistsAndIsNoDirectory(pattern);
  if (FaultFails(Op::List)) return false;
  char dir[4096];
  if (!DirectoryOf(pattern, slash, dir, sizeof dir)) return false;
  DIR* d = opendir(dir);
  if (!d) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || !MatchesPattern(last, e->d_name)) continue;
    if (!IsDirectory(dirfd(d), e->d_name, e->d_type)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

bool AnyMatch(const char* pattern, DirectoryListings& listings) {
  const char* slash = strrchr(pattern, '/');
  const char* last = slash ? slash + 1 : pattern;
  if (*last == '\0' || *last == '.') return false;
  bool wild = HasWildcard(last);
  if (FaultFails(wild ? Op::List : Op::Stat)) return false;
  if (!listings.kept) listings.kept = std::make_unique<Kept>();
  Kept& kept = *listings.kept;
  std::string_view text(pattern);
  uint64_t hash = HashOf(text);
  Answers::Slot& known = kept.answers.Find(text, hash);
  if (known.entry != 0) return kept.answers.answers[known.entry - 1].holds;
  bool holds = wild ? PatternMatches(kept, pattern, slash, last) : NameExists(kept, pattern, slash, last);
  kept.answers.Add(known, text, hash, holds);
  return holds;
}

int DirectoriesListed(const DirectoryListings& listings) { return listings.kept ? listings.kept->listed : 0; }

}  // namespace os
