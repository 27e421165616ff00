// SPDX-License-Identifier: MIT
// The SSE2 tier, part of every x86-64 CPU: white space found 16 bytes at a
// time. SSE2 has no byte shuffle to look bytes up in a set, so every
// non-space byte counts as kept here and each short word is checked byte
// by byte as it is scored.
#include <emmintrin.h>

#include "kernels/generic/chunk_loop.hpp"

namespace skorvel {

namespace {

inline std::uint64_t space16(__m128i v) {
  const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));  // tab .. CR become 0 .. 4
  const __m128i ctl = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
  const __m128i sp = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(ctl, sp)));
}

}  // namespace

void find_sse2_mask(const char* begin, const char* end, const Prepared& prep,
                    const WordSink& sink) {
  generic::find_words(
      begin, end, prep, sink,
      [](const char* p) {
        const auto* q = reinterpret_cast<const __m128i*>(p);
        const std::uint64_t space =
            space16(_mm_loadu_si128(q)) | space16(_mm_loadu_si128(q + 1)) << 16 |
            space16(_mm_loadu_si128(q + 2)) << 32 | space16(_mm_loadu_si128(q + 3)) << 48;
        return generic::Masks{space, ~space};
      },
      [&prep](const char* word, std::size_t len) {
        return generic::score_by_class(word, len, prep);
      });
}

bool holds_sse2_mask(const Prepared& /*prep*/) { return true; }

}  // namespace skorvel
