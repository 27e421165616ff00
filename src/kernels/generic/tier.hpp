// SPDX-License-Identifier: MIT
// What a CPU tier provides to the shared bodies in this folder, and the
// chunk masks they trade in. A tier is one file in src/kernels/, built
// with the flags of its row in the kernel table; it includes these
// headers, so that every body is compiled for that tier's instructions
// (internal linkage keeps the copies apart), and it holds only its
// primitives: one or more lookups, best first, and the line
//   constinit const TierKernels <tier>_tier =
//       generic::tier_kernels<<tier>_strategies, Lookup...>();
// which makes its entry points from the strategies' templates
// (entries.hpp) and checks that its lookups have the strategies its row
// lists.
//
// A lookup is a way of looking bytes up, with tables of its own:
//   L::Tables, built from a filter: L::Tables(filter); trivially
//     destructible, in at most kTierTableBytes;
//   L::holds(filter): whether its tables hold the filter, for every
//     strategy it has; the first lookup of the tier that holds a filter
//     and has the strategy runs it, and when none does the dispatcher
//     falls to the next tier down (strategy.hpp);
// and the primitives of the strategies it has:
//   mask (ChunkLookup, below; chunk_loop.hpp): L(tables), and
//     classify(chunk): the Masks of the 64 bytes at `chunk`;
//     score(word, len, prep): the exact score of a word found, or
//       kNoFloor if a byte of it is not kept (kKernelSlack bytes from its
//       start are readable);
//   screen and auto (ScreenLookup; screen.hpp): the mask's, and
//     set_floor(floor) and ends_in(chunk, left, word_ends, starts);
//   the screen by columns on long regions (ColumnLookup; columns.hpp):
//     the screen's, and L::Tiles.
// A lookup that walks bytes one at a time has none of these but
// L::find_words(begin, end, prep, sink), the mask body itself
// (bytewise.hpp, the scalar tier's).
//
// A new tier is its file and its row in the kernel table: its compile
// flags, its CPU needs as named features (with a line for the feature in
// its architecture's probe, cpu_<arch>.cpp, if it is new), and the
// strategies it has; a new architecture also has its skorvel_arch line
// there. doc/kernels.md's table of kernels and the manual's names of them
// follow, which a test checks against the table. The dispatcher, the tests
// and the CI scripts take it from the table.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "kernels/internal.hpp"
#include "word.hpp"

namespace skorvel::generic {

// Internal linkage: each tier's file compiles its own copy with its own
// target flags, and the linker must never pick one copy for all of them.
namespace {

// The bytes a body takes at a time: one bit of a mask per byte.
inline constexpr std::size_t kChunk = 64;
static_assert(kKernelSlack >= kChunk, "a chunk read at a region's end stays in the slack");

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

// The masks of one chunk, one bit per byte: `space` (white space) and
// `keep` (bytes of the keep set). A tier that cannot test the keep set
// exactly passes ~space, and its scorer checks each word's bytes.
struct Masks {
  std::uint64_t space;
  std::uint64_t keep;
};

// The masks of a chunk of which the first `left` bytes are in the region:
// past the region, white space and nothing kept, so that nothing there
// starts or ends a word.
inline Masks in_region(Masks m, std::size_t left) {
  if (left < kChunk) {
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

  // The same for a tier that checks a word's bytes itself: the ends of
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

// The mask strategy's primitives (see above), one object per region.
template <class L>
concept ChunkLookup = requires(const L& seen, L lookup, const typename L::Tables& tables,
                               const Prepared& prep, const char* p, std::size_t n) {
  L(tables);
  { lookup.classify(p) } -> std::same_as<Masks>;
  { seen.score(p, n, prep) } -> std::same_as<std::int32_t>;
};

// The screen's, besides:
//   set_floor(floor): the floor the screen weighs against until the next
//     call (it only rises, so a floor read earlier only lets more through);
//   ends_in(chunk, left, word_ends, starts): the ends of the words to visit
//     in the chunk, of which the first `left` bytes are in the region, by
//     way of word_ends.next() or next_any(), which also set `starts`. The
//     screen is one-sided: it may let through a word that does not reach
//     the floor, or one with a byte not kept, but never drops a word of
//     kept bytes that does; score() decides. Each call looks at its chunk
//     afresh: nothing but the sums carried across chunk boundaries is left
//     from one call to the next.
template <class L>
concept ScreenLookup = ChunkLookup<L> &&
    requires(L lookup, const char* p, std::size_t n, WordEnds& ends, std::uint64_t& starts) {
  lookup.set_floor(std::int32_t{});
  { lookup.ends_in(p, n, ends, starts) } -> std::same_as<std::uint64_t>;
};

}  // namespace
}  // namespace skorvel::generic
