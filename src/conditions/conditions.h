// Conditions, as a scan of the schedule tests them: whether an entry
// matching a condition's name or pattern exists that is neither a directory
// nor hidden (os::AnyMatch answers one such question alone), with what the
// scan has learnt kept, so that a condition costs about the same whether
// the schedule has 5 or 5,000 of them and whether its directory holds 5 or
// 5,000 names. Built on the listings of os/listing.h.
#pragma once

#include <memory>

// What one scan of the schedule learns about its conditions, so that a
// condition costs about the same whether the schedule has 5 or 5,000 of them
// and whether its directory holds 5 or 5,000 names. Made empty per scan;
// nothing is kept until a condition is tested.
struct DirectoryListings {
  DirectoryListings();
  ~DirectoryListings();
  DirectoryListings(const DirectoryListings&) = delete;
  DirectoryListings& operator=(const DirectoryListings&) = delete;
  struct Kept;
  std::unique_ptr<Kept> kept;
};

// os::AnyMatch, answered for the scan that `listings` belongs to:
// - each condition's answer is kept, so entries that share a condition ask
//   once;
// - a pattern's directory is listed when a pattern first needs it, and every
//   pattern in it is matched against that listing, as if all had been tested
//   at that moment; once a directory has had a few patterns, its names are
//   sorted and a pattern is tried only on the names sharing its literal
//   prefix or suffix;
// - a name without wildcards is one lookup, until more than 16 names in one
//   directory have been asked; from then on they are looked up in its
//   listing, unless the directory may take a name spelled in another case
//   for the same entry (then one lookup each all the same); where the system
//   ignores ASCII case (Windows), names and patterns are compared folded.
// Each call asks the fault injector (Stat for a name, List for a pattern)
// before any kept answer, so an injected fault fails that call only.
bool AnyMatch(const char* pattern, DirectoryListings& listings);

// How many directories `listings` has listed so far.
int DirectoriesListed(const DirectoryListings& listings);

