// SPDX-License-Identifier: MIT
// The ten best words found so far, best first, and the report that prints
// them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "word.hpp"

namespace skorvel {

inline constexpr int kSlots = 10;

// Two parallel arrays, slot 0 the best. Points of -1 mark an empty slot;
// a fresh ranking is empty.
// Invariants: the filled slots form a prefix; their points never increase
// from slot 0 down; among equal points the word offered first stands first.
struct Ranking {
  char res[kSlots][kMaxWord + 1]{};
  std::int32_t points[kSlots] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};
static_assert(kSlots == 10, "Ranking's initialiser holds one -1 per slot");

// Empties every slot, for reuse. The texts are left as they are and never
// printed.
void clear(Ranking& rank);

// The points of the tenth place: a word must score more to be taken.
inline const std::int32_t& tenth_points(const Ranking& rank) { return rank.points[kSlots - 1]; }

// Takes a word of at most kMaxWord bytes with its score (at least 1) if it
// belongs among the ten best, below every word of equal or higher score.
void offer(Ranking& rank, std::string_view word, std::int32_t wordscore);

// Offers the words of `later` to `rank`, best first. When `rank` holds the
// ten best of one stretch of a file and `later` those of the stretch right
// after it, `rank` then holds the ten best of both, as one pass over them
// would have ranked them: among equal points the earlier stretch's words
// stand first.
void merge(Ranking& rank, const Ranking& later);

// Prints the filled slots, best first, one "word points" line each.
// Returns false if writing to `out` failed.
bool report(const Ranking& rank, std::FILE* out);

}  // namespace skorvel
