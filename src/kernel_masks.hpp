// The part of the SIMD kernels that works on bit masks, one bit per byte,
// 64 bytes at a time. Included by each kernel's own file, so that it is
// compiled with that kernel's target flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels.hpp"

namespace skorvel::masks {

// Internal linkage: each kernel's file compiles its own copy with its own
// target flags, and the linker must never pick one copy for all of them.
namespace {

// True when every byte of the word is in the filter's keep set.
inline bool all_kept(const char* word, std::size_t len, const WordFilter& filter) {
  for (std::size_t i = 0; i < len; ++i) {
    if (!filter.keep[static_cast<unsigned char>(word[i])]) return false;
  }
  return true;
}

// Words are found 64 bytes at a time from two masks, one bit per byte:
// `space` (white space) and `keep` (bytes of the keep set). A kernel that
// cannot test the keep set exactly passes ~space and lets each word be
// checked byte by byte.
//
// No word is visited unless it may be handed on:
//   starts = non-space bytes after a space byte;
//   keep + (starts & keep) carries each start through its run of kept
//   bytes and sets the bit just past the run; where that bit is a space,
//   the whole word was kept. Only those ends are visited; the start of
//   each is the last start before it, in this chunk or an earlier one.
struct Finder {
  std::uint64_t prev_space = 1;  // a region starts at a word boundary
  std::uint64_t carry = 0;
  const char* last_start;

  explicit Finder(const char* begin) : last_start(begin) {}

  // The masks of the chunk at `base`, whose first `left` bytes are in the
  // region. Returns the ends of the words to visit; `starts` is set.
  std::uint64_t chunk(std::uint64_t space, std::uint64_t keep, std::size_t left,
                      std::uint64_t& starts) {
    if (left < 64) {
      // Past the region: space, so that nothing there starts or ends a word.
      const std::uint64_t valid = (std::uint64_t{1} << left) - 1;
      space |= ~valid;
      keep &= valid;
    }
    keep &= ~space;
    starts = ~space & ((space << 1) | prev_space);
    prev_space = space >> 63;
    const std::uint64_t sum = keep + (starts & keep);
    const std::uint64_t sum2 = sum + carry;
    carry = static_cast<std::uint64_t>(sum < keep) | static_cast<std::uint64_t>(sum2 < sum);
    return sum2 & ~keep & space;
  }

  // The start of the word that ends at bit e of the chunk at `base`.
  const char* start_of(const char* base, std::uint64_t starts, int e) const {
    const std::uint64_t before = starts & ((std::uint64_t{1} << e) - 1);
    return before != 0 ? base + 63 - __builtin_clzll(before) : last_start;
  }

  void done(const char* base, std::uint64_t starts) {
    if (starts != 0) last_start = base + 63 - __builtin_clzll(starts);
  }
};

// Words are collected, then handed to the sink between runs of chunks: a
// call inside the chunk loop would make the compiler keep the loop's
// values in memory. A chunk holds at most 32 words.
struct Found {
  const char* word;
  std::size_t len;
};
inline constexpr std::size_t kBatch = 256;
inline constexpr std::size_t kBatchRoom = kBatch - 32;

// Hands on the collected words that still weigh more than the floor, which
// the sink may have raised since they were collected.
inline void flush(const Found* found, std::size_t n, const WordFilter& filter,
                  const WordSink& sink) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && weigh(found[i].word, found[i].len, filter) <= *filter.floor) continue;
    sink.fn(sink.ctx, found[i].word, found[i].len);
  }
}

}  // namespace
}  // namespace skorvel::masks
