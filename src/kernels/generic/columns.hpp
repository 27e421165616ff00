// SPDX-License-Identifier: MIT
// The column screen: the screen strategy for long regions, on a tier's
// column tiles. Included by each tier's own file that has them, so that it
// is compiled with that tier's flags.
//
// A block of a region is cut into streams of equal length, side by side,
// and the tier walks them together: a tile is some bytes of each stream,
// turned so that one vector holds one byte of every stream. How many
// streams, how long a tile and a stream, and how a tile is turned, are the
// tier's (its Tiles and their ColumnGeometry).
// Along each stream a running sum of the word's weights goes on byte by
// byte, in saturating bytes, started again at white space and at a letter
// not kept (a tier may also start it again at other bytes that are never
// kept, or let them add a weight: either only lets more words through); at
// each white-space byte, the word that ends there is an end to visit if
// the sum has reached the screen's threshold. Each stream's sum starts
// with the weight of the part of a word that lies before it. So a lookup,
// one add, one select and one max per byte make the screen; the sums of
// the row screen (screen.hpp) need four stages and their masks.
//
// The ends a block gives are put back in file order and visited: each
// word found by looking back from its end, weighed exactly and checked
// against the floor as it is then. A block whose ends are too many for the
// visits to pay (a low floor, early in a list) stops the column screen for
// the rest of the region, which the row screen takes from the first word
// boundary on.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "kernels/generic/chunk_loop.hpp"
#include "kernels/generic/screen.hpp"
#include "kernels/generic/tier.hpp"
#include "kernels/internal.hpp"
#include "word.hpp"

namespace skorvel::generic {
namespace {

// What a lookup provides for the column screen, besides the row screen's
// (ColumnLookup): L::Tiles, one object per region, made from the lookup's
// tables, with
//   Tiles::kGeometry: its ColumnGeometry (internal.hpp);
//   ends(base, stride, threshold, starts, out): for the block of
//     kGeometry.streams streams of `stride` bytes from `base` (stream s at
//     base + s * stride, its running sum starting at starts[s]), the
//     offsets from `base` of the white-space bytes that end a word whose
//     running sum (above) reaches `threshold`, in any order; returns how
//     many, or more than kGeometry.most_ends (having stopped early) if
//     there are more. One-sided, as the row screen.
template <class T>
concept ColumnTiles = requires(const T& tiles, const char* p, std::size_t n, int thr,
                               const std::uint8_t* starts, std::uint32_t* out) {
  { T::kGeometry } -> std::convertible_to<ColumnGeometry>;
  { tiles.ends(p, n, thr, starts, out) } -> std::same_as<std::size_t>;
};

template <class L>
concept ColumnLookup = ScreenLookup<L> && ColumnTiles<typename L::Tiles> &&
    std::constructible_from<typename L::Tiles, const typename L::Tables&>;

// The running sum a stream that starts at `at` starts with: the weight of
// the part of a word before it, or 0 if a byte of that is not kept or the
// word is longer than maxlen (it is then never visited), at most 255. The
// region starts at `begin`.
inline std::uint8_t sum_before(const char* at, const char* begin, const Prepared& prep) {
  const char* const start = start_before(at, at, begin, prep.maxlen);
  if (start == nullptr) return 0;
  const std::int32_t sum = score_by_class(start, static_cast<std::size_t>(at - start), prep);
  return static_cast<std::uint8_t>(std::clamp(sum, 0, 255));  // kNoFloor for a byte not kept
}

// Visits the word that ends at `end`, if it is no longer than maxlen, made
// only of kept bytes and above the floor. The region starts at `begin`.
inline void visit_end(const char* end, const char* begin, const Prepared& prep,
                      const WordSink& sink) {
  const char* const start = start_before(end, end, begin, prep.maxlen);
  if (start == nullptr || start == end) return;
  const auto len = static_cast<std::size_t>(end - start);
  if (score_by_class(start, len, prep) > *prep.floor) sink.fn(sink.ctx, start, len);
}

// The screen strategy by columns, for as long as blocks pay, then by rows
// (screen.hpp) for the rest of the region.
template <ColumnLookup L>
void find_columns(const char* begin, const char* end, const Prepared& prep,
                  const typename L::Tables& tables, const WordSink& sink) {
  using Tiles = typename L::Tiles;
  constexpr ColumnGeometry kGeometry = Tiles::kGeometry;
  if (prep.maxlen == 0) return;
  const Tiles tiles(tables);
  std::uint32_t ends[kGeometry.most_ends];
  alignas(64) std::uint8_t starts[kGeometry.streams]{};
  const char* at = begin;
  for (std::size_t stride;
       (stride = column_stride(kGeometry, static_cast<std::size_t>(end - at))) != 0;) {
    for (std::size_t s = 0; s < kGeometry.streams; ++s) {
      starts[s] = sum_before(at + s * stride, begin, prep);
    }
    const std::size_t n = tiles.ends(at, stride, threshold(*prep.floor, 255), starts, ends);
    if (n > kGeometry.most_ends) break;
    std::sort(ends, ends + n);
    for (std::size_t i = 0; i < n; ++i) visit_end(at + ends[i], begin, prep, sink);
    at += kGeometry.streams * stride;
  }
  // The word across the last block's end, if there was a block, which no
  // block saw end; and then the rest from the white space after it.
  const char* from = at;
  if (at != begin && !is_space(static_cast<unsigned char>(at[-1]))) {
    while (from < end && !is_space(static_cast<unsigned char>(*from))) ++from;
    visit_end(from, begin, prep, sink);
  }
  if (from < end) find_screened<L>(from, end, prep, tables, sink);
}

// The screen strategy: by columns where the lookup has them, else by rows.
template <ScreenLookup L>
void find_screen(const char* begin, const char* end, const Prepared& prep,
                 const typename L::Tables& tables, const WordSink& sink) {
  if constexpr (ColumnLookup<L>) {
    find_columns<L>(begin, end, prep, tables, sink);
  } else {
    find_screened<L>(begin, end, prep, tables, sink);
  }
}

}  // namespace
}  // namespace skorvel::generic
