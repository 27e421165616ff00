// SPDX-License-Identifier: MIT
// The solve: the dictionary's words that fit the rack, offered to the
// ranking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.hpp"
#include "letters.hpp"
#include "ranking.hpp"
#include "reader.hpp"

namespace skorvel {

// What a run asks: the words of at most `maxsize` bytes that fit the rack
// `have`.
struct Query {
  LetterTally have;
  std::int32_t maxsize = 0;
};

// Reads the dictionary `fd` once and offers every word that answers the
// query to `rank`, with its score. Fails on a read error, or when the read
// buffer cannot be had.
ReadResult rank_words(int fd, const Query& query, Ranking& rank, const ReadOptions& options);

// rank_words over the bytes [from, to) of `fd` alone (see read_range),
// into a ranking of their own.
ReadResult rank_range(int fd, std::uint64_t from, std::uint64_t to, const Query& query,
                      Ranking& rank, const ReadOptions& options);

// What the solve's sink needs: the rack, and the ranking it offers to.
struct RankContext {
  const LetterTally* have;
  Ranking* rank;
};

// rank_words fed piece by piece, as WordStream is fed, for a caller that
// has the dictionary's bytes rather than a descriptor. `query` and `rank`
// must outlive it.
class RankStream {
 public:
  RankStream(const Query& query, Ranking& rank, const ReadOptions& options);

  bool ok() const { return stream_.ok(); }
  char* block() const { return stream_.block(); }
  std::size_t blocksize() const { return stream_.blocksize(); }
  void take(std::size_t got) { stream_.take(got); }
  void finish() { stream_.finish(); }
  // The kernel that finds the words.
  Kernel kernel() const { return stream_.kernel(); }

 private:
  RankContext ctx_;
  WordStream stream_;
};

// The filter that lets through only words that may enter `rank`: at most
// `maxsize` bytes and no longer than the rack, made of the rack's letters,
// and scoring more than the tenth place.
WordFilter rack_filter(const Query& query, const Ranking& rank);

}  // namespace skorvel
