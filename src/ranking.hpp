// The ten best words found so far, best first, and the report that prints
// them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace skorvel {

inline constexpr int kSlots = 10;
inline constexpr std::size_t kMaxWord = 249;

// Two parallel arrays, slot 0 the best. A total of -1 marks an empty slot.
// Invariants: the filled slots form a prefix; their totals never increase
// from slot 0 down; among equal totals the word offered first stands first.
struct Ranking {
  char res[kSlots][kMaxWord + 1];
  std::int32_t points[kSlots];
};

// Empties every slot. The texts are left as they are and never printed.
void clear(Ranking& rank);

// Takes a word of at most kMaxWord bytes with its total (at least 1) if it
// belongs among the ten best, below every word of equal or higher total.
void offer(Ranking& rank, std::string_view word, std::int32_t total);

// Prints the filled slots, best first, one "word total" line each.
// Returns false if writing to `out` failed.
bool report(const Ranking& rank, std::FILE* out);

}  // namespace skorvel
