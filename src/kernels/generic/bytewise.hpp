// SPDX-License-Identifier: MIT
// The mask strategy one byte at a time, on the class table every tier
// shares: the lookup of a tier without vectors (the scalar tier's).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/generic/tier.hpp"
#include "kernels/internal.hpp"

namespace skorvel::generic {
namespace {

struct ByteByByte {
  struct Tables {
    explicit Tables(const WordFilter& /*filter*/) {}
  };

  static bool holds(const WordFilter& /*filter*/) { return true; }

  static void find_words(const char* begin, const char* end, const Prepared& prep,
                         const WordSink& sink) {
    const std::array<std::int16_t, 256>& cls = prep.cls;
    const std::size_t maxlen = prep.maxlen;
    const std::int32_t* const floor = prep.floor;
    if (maxlen == 0) return;
    const auto* p = reinterpret_cast<const unsigned char*>(begin);
    const auto* const stop = reinterpret_cast<const unsigned char*>(end);
    // The region ends with white space, so the loops within a word need no
    // bound of their own.
    while (p != stop) {
      if (cls[*p] == kClassSpace) {
        ++p;
        continue;
      }
      const unsigned char* const word = p;
      std::int32_t wordscore = 0;
      std::size_t len = 0;
      for (std::int16_t c = cls[*p]; c >= 0 && len < maxlen; c = cls[*++p], ++len) wordscore += c;
      if (cls[*p] == kClassSpace) {
        if (wordscore > *floor) sink.fn(sink.ctx, reinterpret_cast<const char*>(word), len);
        continue;
      }
      // Too long, or a byte not kept: pass over the rest of the word.
      while (cls[*p] != kClassSpace) ++p;
    }
  }
};

}  // namespace
}  // namespace skorvel::generic
