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

// The weight of a word from the scalar class table, or kNoFloor, which
// no floor is below, if a byte of it is not kept.
inline std::int32_t weigh_by_class(const char* word, std::size_t len, const Prepared& prep) {
  std::int32_t w = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const std::int16_t c = prep.cls[static_cast<unsigned char>(word[i])];
    if (c < 0) return kNoFloor;
    w += c;
  }
  return w;
}

// The masks of one 64-byte chunk, one bit per byte: `space` (white space)
// and `keep` (bytes of the keep set). A kernel that cannot test the keep
// set exactly passes ~space, and its `weigh` checks each word's bytes.
struct Masks {
  std::uint64_t space;
  std::uint64_t keep;
};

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
  std::uint64_t chunk(Masks m, std::size_t left, std::uint64_t& starts) {
    if (left < 64) {
      // Past the region: space, so that nothing there starts or ends a word.
      const std::uint64_t valid = (std::uint64_t{1} << left) - 1;
      m.space |= ~valid;
      m.keep &= valid;
    }
    starts = ~m.space & ((m.space << 1) | prev_space);
    prev_space = m.space >> 63;
    const std::uint64_t sum = m.keep + (starts & m.keep);
    const std::uint64_t sum2 = sum + carry;
    carry = static_cast<std::uint64_t>(sum < m.keep) | static_cast<std::uint64_t>(sum2 < sum);
    return sum2 & ~m.keep & m.space;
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

// The chunk loop of the mask kernels. `classify(p)` gives the Masks of the
// 64 bytes at p; `weigh(word, len)` the weight of a word found, the 32
// bytes from its start being readable.
//
// The words of a run of chunks are collected first, then weighed and
// handed to the sink in a loop of their own: a call inside the chunk loop
// would make the compiler keep the loop's values in memory, and weighing
// apart lets neighbouring words overlap in the pipeline. The floor is read
// for each word, since the sink may raise it. A chunk holds at most 32
// words.
template <class Classify, class Weigh>
void scan(const char* begin, const char* end, const WordFilter& filter, const WordSink& sink,
          Classify classify, Weigh weigh) {
  struct Found {
    const char* word;
    std::size_t len;
  };
  constexpr std::size_t kBatch = 256;
  if (filter.maxlen == 0) return;
  Finder finder(begin);
  Found found[kBatch];
  const char* base = begin;
  while (base < end) {
    std::size_t n = 0;
    for (; base < end && n <= kBatch - 32; base += 64) {
      std::uint64_t starts = 0;
      std::uint64_t ends =
          finder.chunk(classify(base), static_cast<std::size_t>(end - base), starts);
      for (; ends != 0; ends &= ends - 1) {
        const int e = __builtin_ctzll(ends);
        const char* const start = finder.start_of(base, starts, e);
        const auto len = static_cast<std::size_t>(base + e - start);
        found[n] = {start, len};
        n += len <= filter.maxlen ? 1 : 0;
      }
      finder.done(base, starts);
    }
    for (std::size_t i = 0; i < n; ++i) {
      const auto [word, len] = found[i];
      if (weigh(word, len) > *filter.floor) sink.fn(sink.ctx, word, len);
    }
  }
}

}  // namespace
}  // namespace skorvel::masks
