// SPDX-License-Identifier: MIT
#include "solve.hpp"

#include <algorithm>

namespace skorvel {

WordFilter rack_filter(const Query& query, const Ranking& rank) {
  // A word longer than the rack cannot fit it, and one whose score is not
  // above the tenth place's would not be taken; neither is tallied.
  const LetterTally& have = query.have;
  WordFilter filter;
  filter.maxlen = static_cast<std::size_t>(std::max(0, std::min(query.maxsize, racksize(have))));
  for (int c = 0; c < 256; ++c) {
    const int i = letter_index(static_cast<unsigned char>(c));
    filter.keep[c] = i >= 0 && have.count[i] > 0;
    filter.byte_score[c] = static_cast<std::uint8_t>(i >= 0 ? score[i] : 0);
  }
  filter.floor = &tenth_points(rank);
  return filter;
}

namespace {

// The filter let through only rack letters; the tally decides the fit.
void examine(void* ctx, const char* word, std::size_t len) {
  const auto& e = *static_cast<const RankContext*>(ctx);
  std::int32_t wordscore = 0;
  if (!tally_fits({word, len}, *e.have, wordscore)) return;
  offer(*e.rank, {word, len}, wordscore);
}

}  // namespace

RankStream::RankStream(const Query& query, Ranking& rank, const ReadOptions& options)
    : ctx_{&query.have, &rank},
      stream_(rack_filter(query, rank), WordSink{examine, &ctx_}, options) {}

ReadResult rank_words(int fd, const Query& query, Ranking& rank, const ReadOptions& options) {
  RankContext e{&query.have, &rank};
  return read_words(fd, rack_filter(query, rank), WordSink{examine, &e}, options);
}

ReadResult rank_range(int fd, std::uint64_t from, std::uint64_t to, const Query& query,
                      Ranking& rank, const ReadOptions& options) {
  RankContext e{&query.have, &rank};
  return read_range(fd, from, to, rack_filter(query, rank), WordSink{examine, &e}, options);
}

}  // namespace skorvel
