// SPDX-License-Identifier: MIT
#include "solve.hpp"

#include <algorithm>

namespace skorvel {

WordFilter rack_filter(const LetterTally& have, std::int32_t maxsize, const Ranking& rank) {
  // A word longer than the rack cannot fit it, and one whose score is not
  // above the tenth place's would not be taken; neither is tallied.
  WordFilter filter;
  filter.maxlen = static_cast<std::size_t>(std::max(0, std::min(maxsize, racksize(have))));
  for (int c = 0; c < 256; ++c) {
    const int i = letter_index(static_cast<unsigned char>(c));
    filter.keep[c] = i >= 0 && have.count[i] > 0;
    filter.byte_score[c] = static_cast<std::uint8_t>(i >= 0 ? score[i] : 0);
  }
  filter.floor = &tenth_points(rank);
  return filter;
}

namespace {

struct Examine {
  const LetterTally* have;
  Ranking* rank;
};

// The filter let through only rack letters; the tally decides the fit.
void examine(void* ctx, const char* word, std::size_t len) {
  const auto& e = *static_cast<const Examine*>(ctx);
  std::int32_t wordscore = 0;
  if (!tally_fits({word, len}, *e.have, wordscore)) return;
  offer(*e.rank, {word, len}, wordscore);
}

}  // namespace

ReadResult rank_words(int fd, const LetterTally& have, std::int32_t maxsize, Ranking& rank,
                      std::size_t blocksize, Kernel kernel) {
  Examine e{&have, &rank};
  return read_words(fd, rack_filter(have, maxsize, rank), WordSink{examine, &e}, blocksize, kernel);
}

ReadResult rank_range(int fd, std::uint64_t from, std::uint64_t to, const LetterTally& have,
                      std::int32_t maxsize, Ranking& rank, std::size_t blocksize, Kernel kernel) {
  Examine e{&have, &rank};
  return read_range(fd, from, to, rack_filter(have, maxsize, rank), WordSink{examine, &e},
                    blocksize, kernel);
}

}  // namespace skorvel
