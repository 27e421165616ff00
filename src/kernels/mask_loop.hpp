// SPDX-License-Identifier: MIT
// The chunk loop shared by the SIMD kernels: bit masks, one bit per byte,
// 64 bytes at a time. Included by each kernel's own file, so that it is
// compiled with that kernel's target flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/internal.hpp"
#include "word.hpp"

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
//   the whole word was kept. The carry out of a chunk goes on into the
//   next, for a word that crosses from one into the other.
struct WordEnds {
  std::uint64_t prev_space = 1;  // a region starts at a word boundary
  std::uint64_t carry = 0;       // bit 0

  // Takes the masks of the next chunk, past the region already counted as
  // white space (in_region). Returns the ends of the words to visit and
  // sets `starts`.
  std::uint64_t next(Masks m, std::uint64_t& starts) {
    starts = ~m.space & ((m.space << 1) | prev_space);
    prev_space = m.space >> 63;
    return add_with_carry(m.keep, starts & m.keep) & ~m.keep & m.space;
  }

  // The same for a kernel that checks a word's bytes itself: the ends of
  // all words of the chunk with white space `space`, whatever their bytes.
  std::uint64_t next_any(std::uint64_t space, std::uint64_t& starts) {
    const std::uint64_t space_before = space << 1 | prev_space;
    starts = ~space & space_before;
    prev_space = space >> 63;
    return space & ~space_before;
  }

 private:
  // a + b + carry, the carry out kept for the next chunk.
  std::uint64_t add_with_carry(std::uint64_t a, std::uint64_t b) {
#if defined(__x86_64__)
    // One add with carry, the carry kept as 0 or all ones.
    asm("btq $0, %[carry]\n\tadcq %[b], %[a]\n\tsbbq %[carry], %[carry]"
        : [a] "+r"(a), [carry] "+r"(carry)
        : [b] "r"(b)
        : "cc");
    return a;
#else
    const std::uint64_t sum = a + b;
    const std::uint64_t sum2 = sum + (carry & 1);
    carry = static_cast<std::uint64_t>(sum < a) | static_cast<std::uint64_t>(sum2 < sum);
    return sum2;
#endif
  }
};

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
//     visit in the 64-byte chunk at `chunk`, of which the first `left`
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
// body two at a time (one test for both whether there is anything to queue;
// measured 2-10% faster than one at a time), the partial chunk at the end
// through another copy, so that the full ones need no region test.
template <class Finder>
void visit_words(const char* begin, const char* end, const Prepared& prep, const WordSink& sink,
                 Finder finder) {
  struct Found {
    const char* word;
    std::size_t len;
  };
  constexpr std::size_t kQueue = 16;
  constexpr std::size_t kChunkWords = 32;  // a word and its white space take two bytes
  const std::size_t maxlen = prep.filter.maxlen;
  if (maxlen == 0) return;
  WordEnds word_ends;
  Pending queue[kQueue];
  Found found[kQueue * kChunkWords];
  std::uint64_t starts_before = 0;  // no chunk before the first
  const char* chunk = begin;
  while (chunk < end) {
    finder.batch();
    std::size_t n = 0;
    for (; end - chunk >= 128 && n + 2 <= kQueue; chunk += 128) {
      std::uint64_t starts0 = 0;
      const std::uint64_t ends0 = finder.ends_in(chunk, 64, word_ends, starts0);
      std::uint64_t starts1 = 0;
      const std::uint64_t ends1 = finder.ends_in(chunk + 64, 64, word_ends, starts1);
      if ((ends0 | ends1) != 0) {
        if (ends0 != 0) queue[n++] = {chunk, ends0, starts0, starts_before};
        if (ends1 != 0) queue[n++] = {chunk + 64, ends1, starts1, starts0};
      }
      starts_before = starts1;
    }
    for (; end - chunk >= 64 && n < kQueue; chunk += 64) {
      std::uint64_t starts = 0;
      const std::uint64_t ends = finder.ends_in(chunk, 64, word_ends, starts);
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
      if (finder.score(word, len) > *prep.filter.floor) sink.fn(sink.ctx, word, len);
    }
  }
}

// The mask kernels' loop: `classify(p)` gives the Masks of the 64 bytes at
// p, and every word made only of kept bytes is visited.
template <class Classify, class Score>
void find_words(const char* begin, const char* end, const Prepared& prep, const WordSink& sink,
                Classify classify, Score score) {
  struct Finder {
    Classify classify;
    Score score_of;
    void batch() {}
    std::uint64_t ends_in(const char* chunk, std::size_t left, WordEnds& word_ends,
                          std::uint64_t& starts) {
      return word_ends.next(in_region(classify(chunk), left), starts);
    }
    std::int32_t score(const char* word, std::size_t len) const { return score_of(word, len); }
  };
  visit_words(begin, end, prep, sink, Finder{classify, score});
}

}  // namespace
}  // namespace skorvel::masks
