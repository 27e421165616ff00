// SPDX-License-Identifier: MIT
// The SSE2 tier, part of every x86-64 CPU: white space found 16 bytes at a
// time. SSE2 has no byte shuffle to look bytes up in a set, so every
// non-space byte counts as kept here and each word is checked byte by byte
// as it is scored; the tier has no tables of its own.
#include <emmintrin.h>

#include "kernel_entries.hpp"  // generated: sse2_tier, sse2_strategies
#include "kernels/generic/entries.hpp"

namespace skorvel {
namespace {

using namespace generic;

inline std::uint64_t space16(__m128i v) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));  // tab .. CR become 0 .. 4
  const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
  const __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(ctl, sp)));
}

struct Spaces {
  struct Tables {
    explicit Tables(const WordFilter& /*filter*/) {}
  };
  static bool holds(const WordFilter& /*filter*/) { return true; }

  explicit Spaces(const Tables& /*tables*/) {}

  Masks classify(const char* p) const {
    const auto* q = reinterpret_cast<const __m128i*>(p);
    const std::uint64_t space =
        space16(_mm_loadu_si128(q)) | space16(_mm_loadu_si128(q + 1)) << 16 |
        space16(_mm_loadu_si128(q + 2)) << 32 | space16(_mm_loadu_si128(q + 3)) << 48;
    return Masks{space, ~space};
  }

  std::int32_t score(const char* word, std::size_t len, const Prepared& prep) const {
    return score_by_class(word, len, prep);
  }
};

}  // namespace

constinit const TierKernels sse2_tier = generic::tier_kernels<sse2_strategies, Spaces>();

}  // namespace skorvel
