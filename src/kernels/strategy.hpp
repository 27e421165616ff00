// SPDX-License-Identifier: MIT
// How a kernel finds words: its strategy. The strategies are named here
// once; each row of the kernel table in CMakeLists.txt names, by these
// names, the ones its tier has, and generic/entries.hpp makes each one's
// entry point from one template.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string_view>

namespace skorvel {

enum class Strategy : std::uint8_t {
  mask,       // every word made of kept bytes found, then weighed
  screen,     // whole chunks weighed first; only the words that may reach
              // the floor are found and weighed exactly
  automatic,  // "auto": the screen or the mask per region, by a sample of it
};

inline constexpr std::string_view kStrategyNames[] = {"mask", "screen", "auto"};

constexpr std::string_view strategy_name(Strategy s) {
  return kStrategyNames[static_cast<std::size_t>(s)];
}

// A set of strategies, one bit each.
using StrategySet = std::uint8_t;
constexpr StrategySet strategy_bit(Strategy s) {
  return static_cast<StrategySet>(1U << static_cast<unsigned>(s));
}

// The strategy of a name in the kernel table; a name that is none fails
// the build.
consteval Strategy strategy_named(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kStrategyNames); ++i) {
    if (kStrategyNames[i] == name) return static_cast<Strategy>(i);
  }
  std::abort();  // not a constant expression: the build stops here
}

consteval StrategySet strategies_named(std::initializer_list<std::string_view> names) {
  StrategySet set = 0;
  // A consteval call cannot sit in a lambda for std::accumulate.
  for (const std::string_view name : names) {
    // cppcheck-suppress useStlAlgorithm
    set = static_cast<StrategySet>(set | strategy_bit(strategy_named(name)));
  }
  return set;
}

// The order a kernel falls back along when no tier at or below its own
// holds its filter with its strategy: from its strategy on to the end.
// Each strategy asks no more of a tier's lookup than the one before it
// (auto is a screen and a mask, a screen needs the mask's classifier), and
// scalar's mask kernel holds every filter.
inline constexpr Strategy kFallbackOrder[] = {Strategy::automatic, Strategy::screen,
                                              Strategy::mask};

}  // namespace skorvel
