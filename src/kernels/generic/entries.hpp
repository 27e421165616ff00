// SPDX-License-Identifier: MIT
// A tier's entry points, one template per strategy, made from its lookups
// (tier.hpp): what a tier's file exports as its TierKernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "kernels/generic/chunk_loop.hpp"
#include "kernels/generic/columns.hpp"
#include "kernels/generic/screen.hpp"
#include "kernels/generic/tier.hpp"
#include "kernels/internal.hpp"

namespace skorvel::generic {
namespace {

template <class L>
const typename L::Tables& tables_of(const void* tables) {
  return *std::launder(static_cast<const typename L::Tables*>(tables));
}

// The strategies' entry points on lookup L, each with the FindFn contract.
template <class L>
void mask_entry(const char* begin, const char* end, const Prepared& prep, const void* tables,
                const WordSink& sink) {
  if constexpr (ChunkLookup<L>) {
    find_masks<L>(begin, end, prep, tables_of<L>(tables), sink);
  } else {
    L::find_words(begin, end, prep, sink);
  }
}

template <ScreenLookup L>
void screen_entry(const char* begin, const char* end, const Prepared& prep, const void* tables,
                  const WordSink& sink) {
  find_screen<L>(begin, end, prep, tables_of<L>(tables), sink);
}

template <ScreenLookup L>
void auto_entry(const char* begin, const char* end, const Prepared& prep, const void* tables,
                const WordSink& sink) {
  find_auto<L>(begin, end, prep, tables_of<L>(tables), sink, find_screen<L>);
}

// Whether L has strategy `s`: every lookup the mask, a ScreenLookup the
// screen and auto too.
template <class L>
constexpr bool has(Strategy s) {
  return s == Strategy::mask || ScreenLookup<L>;
}

// L's entry point for `s`, or nullptr if L lacks the strategy.
template <class L>
constexpr FindFn entry(Strategy s) {
  if (s == Strategy::mask) return mask_entry<L>;
  if constexpr (ScreenLookup<L>) {
    if (s == Strategy::screen) return screen_entry<L>;
    if (s == Strategy::automatic) return auto_entry<L>;
  }
  return nullptr;
}

// The strategies a lookup has, one bit each (kernel_entries.hpp's sets).
template <class L>
constexpr StrategySet strategies_of() {
  StrategySet set = 0;
  for (const Strategy s : kFallbackOrder) {
    if (has<L>(s)) set |= strategy_bit(s);
  }
  return set;
}

// L's entry point for `s` with its tables built for `filter` at `tables`,
// or nullptr (nothing built) if L lacks the strategy or cannot hold it.
template <class L>
FindFn prepare_one(Strategy s, const WordFilter& filter, void* tables) {
  using Tables = typename L::Tables;
  static_assert(sizeof(Tables) <= kTierTableBytes, "a lookup's tables fit a WordFinder's room");
  static_assert(alignof(Tables) <= kTierTableAlign, "and its alignment");
  static_assert(std::is_trivially_destructible_v<Tables>, "a WordFinder never destroys them");
  if (!has<L>(s) || !L::holds(filter)) return nullptr;
  new (tables) Tables(filter);
  return entry<L>(s);
}

// The first of the lookups, best first, that has `s` and holds `filter`.
template <class... Lookups>
FindFn prepare_first(Strategy s, const WordFilter& filter, void* tables) {
  FindFn fn = nullptr;
  (void)(((fn = prepare_one<Lookups>(s, filter, tables)) != nullptr) || ...);
  return fn;
}

// The geometry of the first lookup's column screen, or nullptr.
template <class L, class... Rest>
constexpr const ColumnGeometry* columns_of() {
  if constexpr (ColumnLookup<L>) {
    return &L::Tiles::kGeometry;
  } else if constexpr (sizeof...(Rest) > 0) {
    return columns_of<Rest...>();
  } else {
    return nullptr;
  }
}

// A tier's TierKernels from its lookups, best first, with the strategies
// its row of the kernel table lists (`listed`), which must be those its
// lookups have.
template <StrategySet listed, class... Lookups>
constexpr TierKernels tier_kernels() {
  static_assert((strategies_of<Lookups>() | ...) == listed,
                "the tier's row in the kernel table lists the strategies its lookups have");
  return {prepare_first<Lookups...>, columns_of<Lookups...>()};
}

}  // namespace
}  // namespace skorvel::generic
