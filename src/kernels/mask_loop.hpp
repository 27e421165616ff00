// SPDX-License-Identifier: MIT
// The chunk loop shared by the SIMD kernels: bit masks, one bit per byte,
// 64 bytes at a time. Included by each kernel's own file, so that it is
// compiled with that kernel's target flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/internal.hpp"

namespace skorvel::masks {

// Internal linkage: each kernel's file compiles its own copy with its own
// target flags, and the linker must never pick one copy for all of them.
namespace {

// A word's score from the scalar class table, or kNoFloor, which no floor
// is below, if a byte of it is not kept.
inline std::int32_t score_by_class(const char* word, std::size_t len, const Prepared& prep) {
  std::int32_t wordscore = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const std::int16_t c = prep.cls[static_cast<unsigned char>(word[i])];
    if (c < 0) return kNoFloor;
    wordscore += c;
  }
  return wordscore;
}

// The masks of one 64-byte chunk, one bit per byte: `space` (white space)
// and `keep` (bytes of the keep set). A kernel that cannot test the keep
// set exactly passes ~space, and its `score` checks each word's bytes.
struct Masks {
  std::uint64_t space;
  std::uint64_t keep;
};

// The masks of a chunk of which the first `left` bytes are in the region:
// past the region, white space and nothing kept, so that nothing there
// starts or ends a word.
inline Masks in_region(Masks m, std::size_t left) {
  if (left < 64) {
    const std::uint64_t valid = (std::uint64_t{1} << left) - 1;
    m.space |= ~valid;
    m.keep &= valid;
  }
  return m;
}

// Finds the words made only of kept bytes from the masks, chunk by chunk:
//   starts = non-space bytes after a space byte;
//   keep + (starts & keep) carries each start through its run of kept
//   bytes and sets the bit just past the run; where that bit is a space,
//   the whole word was kept. Only those ends are visited; the start of
//   each is the last start before it, in this chunk or an earlier one.
struct WordEnds {
  std::uint64_t prev_space = 1;  // a region starts at a word boundary
  std::uint64_t carry = 0;
  const char* last_start;

  explicit WordEnds(const char* begin) : last_start(begin) {}

  // Takes the masks of the next chunk, of which the first `left` bytes are
  // in the region. Returns the ends of the words to visit and sets
  // `starts`.
  std::uint64_t next(Masks m, std::size_t left, std::uint64_t& starts) {
    m = in_region(m, left);
    starts = ~m.space & ((m.space << 1) | prev_space);
    prev_space = m.space >> 63;
    const std::uint64_t sum = m.keep + (starts & m.keep);
    const std::uint64_t sum2 = sum + carry;
    carry = static_cast<std::uint64_t>(sum < m.keep) | static_cast<std::uint64_t>(sum2 < sum);
    return sum2 & ~m.keep & m.space;
  }

  // The start of the word that ends at bit e of the chunk at `chunk`.
  const char* start_of(const char* chunk, std::uint64_t starts, int e) const {
    const std::uint64_t before = starts & ((std::uint64_t{1} << e) - 1);
    return before != 0 ? chunk + 63 - __builtin_clzll(before) : last_start;
  }

  // After the chunk at `chunk`, with the starts that next() gave.
  void done(const char* chunk, std::uint64_t starts) {
    if (starts != 0) last_start = chunk + 63 - __builtin_clzll(starts);
  }
};

// The chunk loop of the SIMD kernels. `ends_in(chunk, left, word_ends,
// starts)` gives the ends of the words to visit in the 64-byte chunk at
// `chunk`, of which the first `left` bytes are in the region, by way of
// word_ends.next(), which also sets `starts`; `batch()` is called before
// each run of chunks; `score(word, len)` gives the score of a word found,
// the 32 bytes from its start being readable.
//
// The words of a run of chunks are collected first, then scored and
// handed to the sink in a loop of their own: a call inside the chunk loop
// would make the compiler keep the loop's values in memory, and scoring
// apart lets neighbouring words overlap in the pipeline. The floor is read
// for each word, since the sink may raise it. A chunk holds at most 32
// words.
template <class EndsIn, class Batch, class Score>
void visit_words(const char* begin, const char* end, const Prepared& prep, const WordSink& sink,
                 EndsIn ends_in, Batch batch, Score score) {
  struct Found {
    const char* word;
    std::size_t len;
  };
  constexpr std::size_t kBatch = 256;
  const std::size_t maxlen = prep.filter.maxlen;
  if (maxlen == 0) return;
  WordEnds word_ends(begin);
  Found found[kBatch];
  const char* chunk = begin;
  while (chunk < end) {
    batch();
    std::size_t n = 0;
    for (; chunk < end && n <= kBatch - 32; chunk += 64) {
      std::uint64_t starts = 0;
      std::uint64_t ends = ends_in(chunk, static_cast<std::size_t>(end - chunk), word_ends, starts);
      for (; ends != 0; ends &= ends - 1) {
        const int e = __builtin_ctzll(ends);
        const char* const start = word_ends.start_of(chunk, starts, e);
        const auto len = static_cast<std::size_t>(chunk + e - start);
        found[n] = {start, len};
        n += len <= maxlen ? 1 : 0;
      }
      word_ends.done(chunk, starts);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto [word, len] = found[i];
      if (score(word, len) > *prep.filter.floor) sink.fn(sink.ctx, word, len);
    }
  }
}

// The mask kernels' loop: `classify(p)` gives the Masks of the 64 bytes at
// p, and every word made only of kept bytes is visited.
template <class Classify, class Score>
void find_words(const char* begin, const char* end, const Prepared& prep, const WordSink& sink,
                Classify classify, Score score) {
  visit_words(
      begin, end, prep, sink,
      [&classify](const char* chunk, std::size_t left, WordEnds& word_ends, std::uint64_t& starts) {
        return word_ends.next(classify(chunk), left, starts);
      },
      [] {}, score);
}

}  // namespace
}  // namespace skorvel::masks
