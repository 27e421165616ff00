// SPDX-License-Identifier: MIT
// The chunk loop every SIMD tier shares, and the mask strategy on it: bit
// masks, one bit per byte, a chunk (64 bytes) at a time. Included by each
// tier's own file, so that it is compiled with that tier's target flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/generic/tier.hpp"
#include "kernels/internal.hpp"
#include "word.hpp"

namespace skorvel::generic {
namespace {

// A chunk with the ends of words to visit, and the starts of the words of
// that chunk and of the one before it.
struct Pending {
  const char* chunk;
  std::uint64_t ends;
  std::uint64_t starts;
  std::uint64_t starts_before;
};

// The start of a word that ends at `end` and starts before `chunk`, found
// by looking back for white space; nullptr if the word is longer than
// `maxlen`. The region starts at `begin`, at a word boundary.
inline const char* start_before(const char* chunk, const char* end, const char* begin,
                                std::size_t maxlen) {
  const char* const stop = static_cast<std::size_t>(end - begin) > maxlen ? end - maxlen : begin;
  const char* start = chunk;
  while (start > stop && !is_space(static_cast<unsigned char>(start[-1]))) --start;
  return start == begin || is_space(static_cast<unsigned char>(start[-1])) ? start : nullptr;
}

// The chunk loop of the SIMD kernels, driven by a `finder` that has:
//   ends_in(chunk, left, word_ends, starts): the ends of the words to
//     visit in the chunk at `chunk`, of which the first `left`
//     bytes are in the region, by way of word_ends.next() or next_any(),
//     which also set `starts`;
//   batch(): called before each run of chunks;
//   score(word, len): the score of a word found, the kKernelSlack bytes
//     from its start being readable.
// The finder is taken by value, so that what it carries from chunk to
// chunk stays in registers.
//
// The chunks with ends to visit are queued; when the queue is full or the
// region done, the words of the queued chunks are turned into (start,
// length), and then scored and handed to the sink in a loop of their own.
// The chunk loop then keeps all it carries in registers, and scoring apart
// lets neighbouring words overlap in the pipeline. The floor is read for
// each word, since the sink may raise it. Full chunks go through the loop
// body two at a time (one test for both whether there is anything to
// queue, which pays: doc/performance.md), the partial chunk at the end
// through another copy, so that the full ones need no region test.
template <class Finder>
void visit_words(const char* begin, const char* end, const Prepared& prep, const WordSink& sink,
                 Finder finder) {
  struct Found {
    const char* word;
    std::size_t len;
  };
  constexpr std::size_t kQueue = 16;
  constexpr std::size_t kChunkWords = kChunk / 2;  // a word and its white space take two bytes
  constexpr auto kStep = static_cast<std::ptrdiff_t>(kChunk);
  const std::size_t maxlen = prep.maxlen;
  if (maxlen == 0) return;
  WordEnds word_ends;
  Pending queue[kQueue];
  Found found[kQueue * kChunkWords];
  std::uint64_t starts_before = 0;  // no chunk before the first
  const char* chunk = begin;
  while (chunk < end) {
    finder.batch();
    std::size_t n = 0;
    for (; end - chunk >= 2 * kStep && n + 2 <= kQueue; chunk += 2 * kStep) {
      std::uint64_t starts0 = 0;
      const std::uint64_t ends0 = finder.ends_in(chunk, kChunk, word_ends, starts0);
      std::uint64_t starts1 = 0;
      const std::uint64_t ends1 = finder.ends_in(chunk + kStep, kChunk, word_ends, starts1);
      if ((ends0 | ends1) != 0) {
        if (ends0 != 0) queue[n++] = {chunk, ends0, starts0, starts_before};
        if (ends1 != 0) queue[n++] = {chunk + kStep, ends1, starts1, starts0};
      }
      starts_before = starts1;
    }
    for (; end - chunk >= kStep && n < kQueue; chunk += kStep) {
      std::uint64_t starts = 0;
      const std::uint64_t ends = finder.ends_in(chunk, kChunk, word_ends, starts);
      if (ends != 0) queue[n++] = {chunk, ends, starts, starts_before};
      starts_before = starts;
    }
    if (n < kQueue && chunk < end) {
      std::uint64_t starts = 0;
      const std::uint64_t ends =
          finder.ends_in(chunk, static_cast<std::size_t>(end - chunk), word_ends, starts);
      if (ends != 0) queue[n++] = {chunk, ends, starts, starts_before};
      chunk = end;
    }
    // The start of each word is the last start before its end: in its
    // chunk, in the one before, or further back.
    std::size_t words = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Pending& p = queue[i];
      for (std::uint64_t ends = p.ends; ends != 0; ends &= ends - 1) {
        const int e = __builtin_ctzll(ends);
        const std::uint64_t before = p.starts & ((std::uint64_t{1} << e) - 1);
        const char* const start = before != 0 ? p.chunk + 63 - __builtin_clzll(before)
                                  : p.starts_before != 0
                                      ? p.chunk - 1 - __builtin_clzll(p.starts_before)
                                      : start_before(p.chunk, p.chunk + e, begin, maxlen);
        if (start == nullptr) continue;  // longer than maxlen
        const auto len = static_cast<std::size_t>(p.chunk + e - start);
        found[words] = {start, len};
        words += len <= maxlen ? 1 : 0;
      }
    }
    for (std::size_t i = 0; i < words; ++i) {
      const auto [word, len] = found[i];
      if (finder.score(word, len) > *prep.floor) sink.fn(sink.ctx, word, len);
    }
  }
}

// The mask strategy on a lookup: every word made only of kept bytes is
// visited.
template <ChunkLookup L>
void find_masks(const char* begin, const char* end, const Prepared& prep,
                const typename L::Tables& tables, const WordSink& sink) {
  // The classifier and the scorer each their own copy of the lookup, so
  // that what the lookup works out for the screen alone is never stored.
  struct Finder {
    L classifier;
    L scorer;
    const Prepared* prep;
    void batch() {}
    std::uint64_t ends_in(const char* chunk, std::size_t left, WordEnds& word_ends,
                          std::uint64_t& starts) {
      return word_ends.next(in_region(classifier.classify(chunk), left), starts);
    }
    std::int32_t score(const char* word, std::size_t len) const {
      return scorer.score(word, len, *prep);
    }
  };
  visit_words(begin, end, prep, sink, Finder{L(tables), L(tables), &prep});
}

}  // namespace
}  // namespace skorvel::generic
