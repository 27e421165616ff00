// SPDX-License-Identifier: MIT
#include "ranking.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace skorvel {

// Ranks words by insertion: offer shifts weaker entries down, merge replays a second ranking
// through it, and negative points end a report, so resetting the points alone empties a ranking.
void clear(Ranking& rank) { std::fill(std::begin(rank.points), std::end(rank.points), -1); }

void offer(Ranking& rank, std::string_view word, std::int32_t wordscore) {
  if (tenth_points(rank) >= wordscore) return;
  int i = kSlots - 1;
  // The strict comparison keeps equal scores above the newcomer: offering 7 to 9, 7, 5 stops at
  // slot 2.
  for (; i > 0 && rank.points[i - 1] < wordscore; --i) {
    std::memcpy(rank.res[i], rank.res[i - 1], sizeof rank.res[i]);
    rank.points[i] = rank.points[i - 1];
  }
  const std::size_t n = std::min(word.size(), kMaxWord);
  std::memcpy(rank.res[i], word.data(), n);
  rank.res[i][n] = '\0';
  rank.points[i] = wordscore;
}

void merge(Ranking& rank, const Ranking& later) {
  // The points in later never increase, so its first entry that misses tenth place ends the loop,
  // as does an empty slot's -1.
  for (int i = 0; i < kSlots && later.points[i] > tenth_points(rank); ++i) {
    offer(rank, later.res[i], later.points[i]);
  }
}

bool report(const Ranking& rank, std::FILE* out) {
  for (int i = 0; i < kSlots && rank.points[i] >= 0; ++i) {
    if (std::fprintf(out, "%s %d\n", rank.res[i], static_cast<int>(rank.points[i])) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace skorvel
