// SPDX-License-Identifier: MIT
// The screen strategy: every chunk is screened by weight before any
// per-word work, on a tier's ScreenLookup (tier.hpp). Included by each
// tier's own file, so that it is compiled with that tier's flags.
//
// Per chunk, the lookup gives each byte's class (white space, kept) and
// weight, white space weighing 0. A running sum of the weights along each
// word, in saturating byte lanes, leaves at the white-space byte after a
// word the word's total (saturation only lets more words through). One
// compare with the floor keeps the ends of the words that may score above
// it; only those, and the words too long for the sums, are turned into
// (start, length), weighed exactly and checked against the floor as it is
// then.
//
// The sums are made within each 16-byte lane of the chunk and then joined
// across lanes:
//   stage d (1, 2, 4, 8) adds the stage's input d bytes back, within the
//   lane, wherever those d bytes are all inside the word, so that every
//   byte holds its own weight plus those of the bytes before it in its
//   word and its lane;
//   the word that crosses into a lane from the one before gets the sum at
//   the end of that lane added, up to the lane's first white space (the
//   chunk's first lane gets the previous chunk's last one).
// That is exact for every word that lies in at most two lanes; one that
// covers a whole lane without white space (so of 17 bytes or more) is
// visited whatever its sum. Only the lane sums and one mask are carried
// from chunk to chunk, and no shift crosses a lane but the one join.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "kernels/generic/chunk_loop.hpp"
#include "kernels/generic/tier.hpp"
#include "kernels/internal.hpp"

namespace skorvel::generic {
namespace {

// The auto strategy looks at a sample of each region first and screens it
// only if it pays: the mask strategy costs little per chunk but much per
// word made only of kept bytes, the screen more per chunk and little per
// word. Break-even: about one such word per two 64-byte chunks. The sample
// is read twice, so it is kept short, some hundred words, in kSampleParts
// stretches spread over the region: the words of a sorted list change as
// it goes, and a region's first stretch alone can say the opposite of the
// rest (doc/performance.md). `count(from, to)` gives the words made only of
// kept bytes that end in [from, to).
inline constexpr std::size_t kSampleBytes = 1024;
inline constexpr std::size_t kSampleParts = 4;

template <class Count>
bool screen_pays(const char* begin, const char* end, Count count) {
  const auto n = static_cast<std::size_t>(end - begin);
  if (n <= kSampleBytes) return count(begin, end) * 128 > n;
  constexpr std::size_t kEach = kSampleBytes / kSampleParts;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < kSampleParts; ++i) {
    const char* const at = begin + i * (n / kSampleParts);
    kept += count(at, at + kEach);
  }
  return kept * 128 > kSampleBytes;
}

// The lane bookkeeping of the sums, on a chunk's white-space bits.
class Lanes {
 public:
  // Per lane, its bytes up to its first white space (all of a lane without
  // any), where the word that crosses into it ends.
  static std::uint64_t firsts(std::uint64_t space) {
    const std::uint64_t marked = space | kTop;
    return marked ^ (marked - kBottom);
  }

  // The bytes of `first` in each lane that follows a lane without white
  // space, whose word may be longer than the sums reach. Rare. (The borrow
  // out of a lane without white space can flag the lane above it too,
  // which only lets more words through.)
  std::uint64_t too_long(std::uint64_t space, std::uint64_t first) {
    const std::uint64_t empty = (space - kBottom) & ~space & kTop;
    const std::uint64_t after_empty = (empty << 1 | prev_empty_ >> 63) & kBottom;
    prev_empty_ = empty;
    return first & after_empty * 0xffff;
  }

 private:
  static constexpr std::uint64_t kBottom = 0x0001000100010001;  // bit 0 of each lane
  static constexpr std::uint64_t kTop = 0x8000800080008000;     // bit 15
  std::uint64_t prev_empty_ = 0;
};

// The saturating threshold: a word's screened sum is at least this when it
// may score above `floor`, for sums that saturate at `top`.
inline int threshold(std::int32_t floor, int top) {
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{floor} + 1, 0, top));
}

// The chunk loop, as find_masks, but only the ends that pass the screen
// are visited. The floor is read for each run of chunks (it only rises,
// so an older floor only lets more through) and again for each word.
template <ScreenLookup L>
void find_screened(const char* begin, const char* end, const Prepared& prep,
                   const typename L::Tables& tables, const WordSink& sink) {
  struct Finder {
    L lookup;
    const Prepared* prep;
    void batch() { lookup.set_floor(*prep->floor); }
    std::uint64_t ends_in(const char* chunk, std::size_t left, WordEnds& word_ends,
                          std::uint64_t& starts) {
      return lookup.ends_in(chunk, left, word_ends, starts);
    }
    std::int32_t score(const char* word, std::size_t len) const {
      return lookup.score(word, len, *prep);
    }
  };
  visit_words(begin, end, prep, sink, Finder{L(tables), &prep});
}

// The words made only of kept bytes that end in [begin, end), the bytes
// before `begin` taken as white space.
template <ChunkLookup L>
std::size_t kept_words(const char* begin, const char* end, const typename L::Tables& tables) {
  L lookup(tables);
  WordEnds ends_of;
  std::size_t n = 0;
  for (const char* chunk = begin; chunk < end; chunk += kChunk) {
    const Masks m = in_region(lookup.classify(chunk), static_cast<std::size_t>(end - chunk));
    std::uint64_t starts = 0;
    n += static_cast<std::size_t>(__builtin_popcountll(ends_of.next(m, starts)));
  }
  return n;
}

// The auto strategy: the lookup's screen `screen` (a body with the
// find_screened signature) or its mask strategy, whichever a sample of the
// region says is faster.
template <ScreenLookup L, class Screen>
void find_auto(const char* begin, const char* end, const Prepared& prep,
               const typename L::Tables& tables, const WordSink& sink, Screen screen) {
  const auto count = [&tables](const char* from, const char* to) {
    return kept_words<L>(from, to, tables);
  };
  if (screen_pays(begin, end, count)) {
    screen(begin, end, prep, tables, sink);
  } else {
    find_masks<L>(begin, end, prep, tables, sink);
  }
}

}  // namespace
}  // namespace skorvel::generic
